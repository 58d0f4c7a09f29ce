// What the render worker and the live worklet both hold (web/bundle_worker.js):
// the calls that hand the module strings and read its messages, and the
// digests of what the page plays, SHA-256 fed a stream as it is made and a
// live take's, fed the live stream.
'use strict';

// The UTF-8 bytes of `text`; a worklet has no TextEncoder.
const utf8Bytes = typeof TextEncoder === 'function' ? (text) => new TextEncoder().encode(text)
  : (text) => Uint8Array.from(unescape(encodeURIComponent(text)), (c) => c.charCodeAt(0));

// The strings of `list` on the module's heap, and an array of pointers to them.
function heapStrings(synth, list) {
  const pointers = list.map((s) => {
    const utf8 = utf8Bytes(s + '\0');
    const at = synth._malloc(utf8.length);
    synth.HEAPU8.set(utf8, at);
    return at;
  });
  const array = synth._malloc(4 * Math.max(1, pointers.length));
  pointers.forEach((p, i) => { synth.HEAPU32[(array >> 2) + i] = p; });
  return {array, free: () => { pointers.forEach((p) => synth._free(p)); synth._free(array); }};
}

function messageLines(synth) {
  return synth.UTF8ToString(synth._synth_messages()).split('\n').filter((line) => line !== '');
}

// SHA-256, fed the stream as it is made: the stream's digest, to compare
// with the native program's (sha256sum), without holding the stream. Here
// rather than crypto.subtle, which a page served over plain http does not
// have, and which digests only a whole buffer.
const SHA256_K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]);

class Sha256 {
  constructor() {
    this.h = new Uint32Array([
      0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
    this.block = new Uint8Array(64);
    this.used = 0;    // bytes waiting in `block`
    this.length = 0;  // bytes fed so far
    this.w = new Uint32Array(64);
  }

  // A digest of the same bytes, fed on from here on its own.
  copy() {
    const copy = new Sha256();
    copy.h.set(this.h);
    copy.block.set(this.block);
    copy.used = this.used;
    copy.length = this.length;
    return copy;
  }

  // Feeds `bytes` (a Uint8Array) on.
  update(bytes) {
    this.length += bytes.length;
    let at = 0;
    if (this.used > 0) {
      const n = Math.min(64 - this.used, bytes.length);
      this.block.set(bytes.subarray(0, n), this.used);
      this.used += n;
      at = n;
      if (this.used < 64) return;
      this.compress(new DataView(this.block.buffer), 0);
      this.used = 0;
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
    for (; at + 64 <= bytes.length; at += 64) this.compress(view, at);
    this.block.set(bytes.subarray(at));
    this.used = bytes.length - at;
  }

  // The digest of all that was fed, as a hexadecimal string; feeds nothing more.
  hex() {
    const bits = this.length * 8;
    const tail = new Uint8Array((this.used < 56 ? 64 : 128) - this.used);
    tail[0] = 0x80;
    const view = new DataView(tail.buffer);
    view.setUint32(tail.length - 8, Math.floor(bits / 0x100000000));
    view.setUint32(tail.length - 4, bits >>> 0);
    const length = this.length;
    this.update(tail);
    this.length = length;
    return Array.from(this.h, (x) => x.toString(16).padStart(8, '0')).join('');
  }

  compress(view, at) {
    const w = this.w;
    const h = this.h;
    const rotr = (x, n) => (x >>> n) | (x << (32 - n));
    for (let t = 0; t < 16; ++t) w[t] = view.getUint32(at + 4 * t);
    for (let t = 16; t < 64; ++t) {
      const s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >>> 3);
      const s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >>> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    let [a, b, c, d, e, f, g, k] = h;
    for (let t = 0; t < 64; ++t) {
      const t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + SHA256_K[t] + w[t];
      const t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      k = g; g = f; f = e; e = (d + t1) >>> 0;
      d = c; c = b; b = a; a = (t1 + t2) >>> 0;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
  }
}

// The bytes of the take, digested as they are made, from the sample of the
// stream it starts at (its first message's tick) to the end of its render,
// which is known only once it has ended: those after the last note-on wait
// in `pending` (runs of silence as their length) until a note-on shows them
// to be within the take, or the end, how many.
class TakeDigest {
  constructor(start) {
    this.start = start;
    this.digest = new Sha256();
    this.digested = 0;
    this.made = 0;
    this.pending = [];
  }
  // The stream's `bytes` from its sample `offset` on: those of the take,
  // up to `end` of them when that is known.
  add(bytes, offset, end) {
    const from = Math.max(0, this.start - offset);
    const to = end === null ? bytes.length : Math.min(bytes.length, from + end - this.made);
    if (to <= from) return;
    bytes = bytes.subarray(from, to);
    this.made += bytes.length;
    if (bytes.every((b) => b === 128)) {
      const last = this.pending.length - 1;
      if (last >= 0 && typeof this.pending[last] === 'number') this.pending[last] += bytes.length;
      else this.pending.push(bytes.length);
    } else {
      this.pending.push(bytes.slice());  // the bytes given go on to the audio
    }
  }
  // Digests what waits, up to `count` bytes of the take in all.
  settle(count) {
    while (this.digested < count && this.pending.length > 0) {
      const item = this.pending.shift();
      const length = typeof item === 'number' ? item : item.length;
      const n = Math.min(length, count - this.digested);
      this.digest.update(typeof item === 'number' ? new Uint8Array(n).fill(128) : item.subarray(0, n));
      this.digested += n;
      if (n < length) this.pending.unshift(typeof item === 'number' ? length - n : item.subarray(n));
    }
  }
}

