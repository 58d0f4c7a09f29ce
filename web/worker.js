// The render worker: plays one song in the synthesizer's module and posts
// its bytes to the page block by block as they are made. It follows the
// module's script (createSynthModule) in one Blob; see synth-web.js for the
// messages it takes and posts.
'use strict';

// SHA-256 of a byte array, as a hexadecimal string: the stream's digest, to
// compare with the native program's (sha256sum). Here rather than
// crypto.subtle, which a page served over plain http does not have.
function sha256Hex(bytes) {
  const K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]);
  const h = new Uint32Array([
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  // The message, a 1 bit, zeros, and its length in bits, in 64-byte blocks.
  const padded = new Uint8Array(Math.ceil((bytes.length + 9) / 64) * 64);
  padded.set(bytes);
  padded[bytes.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(bytes.length / 0x20000000));
  view.setUint32(padded.length - 4, (bytes.length * 8) >>> 0);
  const w = new Uint32Array(64);
  const rotr = (x, n) => (x >>> n) | (x << (32 - n));
  for (let block = 0; block < padded.length; block += 64) {
    for (let t = 0; t < 16; ++t) w[t] = view.getUint32(block + 4 * t);
    for (let t = 16; t < 64; ++t) {
      const s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >>> 3);
      const s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >>> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    let [a, b, c, d, e, f, g, k] = h;
    for (let t = 0; t < 64; ++t) {
      const t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
      const t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      k = g; g = f; f = e; e = (d + t1) >>> 0;
      d = c; c = b; b = a; a = (t1 + t2) >>> 0;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
  }
  return Array.from(h, (x) => x.toString(16).padStart(8, '0')).join('');
}

const moduleReady = createSynthModule();
moduleReady.then((synth) => postMessage({
  type: 'ready',
  sampleRate: synth._synth_sample_rate(),
  options: JSON.parse(synth.UTF8ToString(synth._synth_options())),
  pianoRoll: JSON.parse(synth.UTF8ToString(synth._synth_piano_roll())),
}));

// CRC-32 of a list of byte arrays, one after another: the check a gzip
// member's trailer holds of what it decompresses to.
const CRC_TABLE = Uint32Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(parts) {
  let c = 0xffffffff;
  for (const part of parts) {
    for (let i = 0; i < part.length; ++i) c = CRC_TABLE[(c ^ part[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

// How a gzip-compressed file's decompression went, as synth_prepare_midi
// takes it (GzipOutcome in web/synth_web.cpp).
const GZIP = {none: 0, dataTooLarge: 1, tooLarge: 2, broken: 3, noMember: 4};

// The bytes a gzip stream decompresses to, by the browser's own
// decompressor, as render_midi decompresses it: one member or several after
// one another, at most `limit` bytes. Throws {gzip, reason}. The browser's
// decompressor takes one member and fails at any byte after it; the end of
// a member is then found where its trailer, the CRC-32 and the length of
// what it made, stands after it.
async function gunzip(bytes, limit) {
  if (bytes.length > limit) throw {gzip: GZIP.dataTooLarge};
  const parts = [];
  let total = 0;
  for (let start = 0; ;) {
    const member = bytes.subarray(start);
    const made = [];
    let length = 0;
    let failure = null;
    const reader = new Blob([member]).stream().pipeThrough(new DecompressionStream('gzip')).getReader();
    try {
      for (;;) {
        const {done, value} = await reader.read();
        if (done) break;
        made.push(value);
        length += value.length;
        if (total + length > limit) {
          reader.cancel().catch(() => {});
          throw {gzip: GZIP.tooLarge};
        }
      }
    } catch (error) {
      if (error.gzip !== undefined) throw error;
      failure = error;
    }
    parts.push(...made);
    total += length;
    if (failure === null) break;
    const trailer = new Uint8Array(8);
    const view = new DataView(trailer.buffer);
    view.setUint32(0, crc32(made), true);
    view.setUint32(4, length >>> 0, true);
    let end = -1;
    for (let at = 12; at + 8 <= member.length && end < 0; ++at) {
      if (trailer.every((b, i) => member[at + i] === b)) end = at + 8;
    }
    if (end < 0 || end === member.length) {
      throw {gzip: GZIP.broken, reason: String(failure.message || failure).replace(/\.$/, '')};
    }
    if (member[end] !== 0x1f) throw {gzip: GZIP.noMember};
    start += end;
  }
  const whole = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

// The bytes of the file given, decompressed when they are a gzip stream:
// {bytes, gzip, reason}.
async function fileBytes(synth, given) {
  const head = synth._malloc(2);
  synth.HEAPU8.set(given.subarray(0, 2), head);
  const compressed = synth._synth_is_gzip(head, Math.min(2, given.length)) !== 0;
  synth._free(head);
  if (!compressed) return {bytes: given, gzip: GZIP.none, reason: ''};
  try {
    return {bytes: await gunzip(given, synth._synth_max_file_bytes()), gzip: GZIP.none, reason: ''};
  } catch (problem) {
    if (problem.gzip === undefined) throw problem;
    return {bytes: new Uint8Array(0), gzip: problem.gzip, reason: problem.reason || ''};
  }
}

// The strings of `list` on the module's heap, and an array of pointers to them.
function heapStrings(synth, list) {
  const pointers = list.map((s) => {
    const utf8 = new TextEncoder().encode(s + '\0');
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

async function render(request) {
  const synth = await moduleReady;
  const started = performance.now();
  let status = 0;
  if (request.midi === null) {
    synth._synth_prepare_built_in();
  } else {
    const file = await fileBytes(synth, new Uint8Array(request.midi));
    const midi = file.bytes;
    const data = synth._malloc(Math.max(1, midi.length));
    synth.HEAPU8.set(midi, data);
    const strings = heapStrings(synth, [request.name, file.reason, ...request.options]);
    status = synth._synth_prepare_midi(data, midi.length, synth.HEAPU32[strings.array >> 2],
                                       request.options.length, strings.array + 8, file.gzip,
                                       synth.HEAPU32[(strings.array >> 2) + 1]);
    strings.free();
    synth._free(data);
  }
  if (status !== 0) {
    postMessage({type: 'refused', status, messages: messageLines(synth)});
    return;
  }
  const count = synth._synth_event_count();
  const times = synth.HEAPU32.slice(synth._synth_times() >> 2, (synth._synth_times() >> 2) + count);
  const pitches = synth.HEAPU16.slice(synth._synth_pitches() >> 1, (synth._synth_pitches() >> 1) + count);
  const header = synth.HEAPU8.slice(synth._synth_wav_header(), synth._synth_wav_header() + synth._synth_wav_header_length());
  postMessage({type: 'start', samples: synth._synth_sample_count(), times, pitches, wavHeader: header,
               messages: messageLines(synth)}, [times.buffer, pitches.buffer]);
  synth.onBytes = (offset, length) => {
    const at = synth._synth_output() + offset;
    const bytes = synth.HEAPU8.slice(at, at + length);
    postMessage({type: 'bytes', offset, bytes}, [bytes.buffer]);
  };
  const clipped = synth._synth_play();
  const milliseconds = performance.now() - started;
  const output = synth.HEAPU8.subarray(synth._synth_output(), synth._synth_output() + synth._synth_sample_count());
  postMessage({type: 'done', clipped, milliseconds, sha256: sha256Hex(output), messages: messageLines(synth)});
}

onmessage = (event) => {
  if (event.data.type === 'render') {
    render(event.data).catch((error) => postMessage({type: 'failed', message: String(error)}));
  }
};
