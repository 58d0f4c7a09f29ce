// The render worker: plays one song in the synthesizer's module, or plays it
// live, and hands its bytes on block by block as they are made: to the page,
// into a file, or to the audio worklet that plays them, as fast as that
// plays. It follows the module's script (createSynthModule) in one Blob;
// docs/web-api.md lists the messages it takes and posts.
'use strict';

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

// Prepares the song a request names: the built-in one, or its MIDI file with
// its options. Posts `start` (the song's tables, before its first byte) and
// returns true, or posts `refused` and returns false.
// With options, the built-in song is played as render_midi plays its MIDI
// file, the bytes write_song_midi writes, under the name SONG_MIDI.
const SONG_MIDI = 'song.mid';

async function prepare(synth, request) {
  let status = 0;
  let asMidiFile = null;
  if (request.midi === null && request.options.length > 0) {
    const at = synth._synth_song_midi();
    request = {...request, midi: synth.HEAPU8.slice(at, at + synth._synth_song_midi_length()), name: SONG_MIDI};
    asMidiFile = SONG_MIDI;
  }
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
    return false;
  }
  const count = synth._synth_event_count();
  const times = synth.HEAPU32.slice(synth._synth_times() >> 2, (synth._synth_times() >> 2) + count);
  const pitches = synth.HEAPU16.slice(synth._synth_pitches() >> 1, (synth._synth_pitches() >> 1) + count);
  const header = synth.HEAPU8.slice(synth._synth_wav_header(), synth._synth_wav_header() + synth._synth_wav_header_length());
  postMessage({type: 'start', samples: synth._synth_sample_count(), times, pitches, wavHeader: header,
               messages: messageLines(synth), asMidiFile}, [times.buffer, pitches.buffer]);
  return true;
}

// Plays the prepared song once, from its start, or with `places` from the
// last place kept at or before `from`: synth_play_start(from). `take(bytes,
// offset)` is handed each block as it is made (a view into the module's
// memory, valid until it returns) and returns, or resolves to, true to go
// on; `places(sample)` hears of each place kept. Returns the samples
// clipped, or -1 when `take` stopped the play.
function playOnce(synth, take, from = 0, places = null) {
  let offset = places === null ? 0 : synth._synth_play_start(from);
  synth.onBytes = async (count) => {
    const at = synth._synth_output();
    const going = await take(synth.HEAPU8.subarray(at, at + count), offset);
    offset += count;
    return going ? 0 : 1;
  };
  synth.onPlace = places || (() => {});
  return synth.ccall('synth_play', 'number', ['number', 'number'], [from, places === null ? 0 : 1], {async: true});
}

// Lets the worker's other messages in: a play that hands its blocks on at
// once runs on promises alone, which would keep them out until it ends.
const BLOCKS_BETWEEN_BREAKS = 64;
const brief = () => new Promise((resolve) => setTimeout(resolve, 0));

// The bytes of a WAVE or raw file are gathered in parts of this many, each
// made a Blob as it fills: the browser keeps a Blob's bytes out of the page.
const FILE_PART_BYTES = 4 << 20;

// A render at full speed: its bytes posted to the page (`sink` 'bytes'),
// gathered into one Blob of a raw or WAVE file ('blob'), or only digested
// ('none'). Posts `done` with what the program says at the end.
async function render(synth, request) {
  const started = performance.now();
  if (!(await prepare(synth, request))) return;
  const digest = new Sha256();
  let digesting = 0;  // milliseconds, kept out of the render's time
  const parts = [];
  let part = null;
  let used = 0;
  let blocks = 0;
  const clipped = await playOnce(synth, async (bytes, offset) => {
    const before = performance.now();
    digest.update(bytes);
    digesting += performance.now() - before;
    if (request.sink === 'bytes') {
      const copy = bytes.slice();
      postMessage({type: 'bytes', offset, bytes: copy}, [copy.buffer]);
    } else if (request.sink === 'blob') {
      for (let at = 0; at < bytes.length;) {
        if (part === null) part = new Uint8Array(FILE_PART_BYTES);
        const n = Math.min(bytes.length - at, FILE_PART_BYTES - used);
        part.set(bytes.subarray(at, at + n), used);
        used += n;
        at += n;
        if (used === FILE_PART_BYTES) {
          parts.push(new Blob([part]));
          part = null;
          used = 0;
        }
      }
    }
    if (++blocks % BLOCKS_BETWEEN_BREAKS === 0) {
      if (request.progress && request.sink !== 'bytes') postMessage({type: 'progress', made: offset + bytes.length});
      await brief();
    }
    return true;
  });
  const done = {type: 'done', clipped, milliseconds: performance.now() - started - digesting, sha256: digest.hex(),
                messages: messageLines(synth)};
  if (request.sink === 'blob') {
    if (part !== null) parts.push(new Blob([part.subarray(0, used)]));
    const header = synth.HEAPU8.slice(synth._synth_wav_header(), synth._synth_wav_header() + synth._synth_wav_header_length());
    done.blob = new Blob(request.wav ? [header, ...parts] : parts, {type: request.wav ? 'audio/wav' : 'application/octet-stream'});
  }
  postMessage(done);
}

// How far ahead of what the audio has played a play is made: a second, in
// samples (the page's audio runs at the synthesizer's rate).
const PLAY_AHEAD_SECONDS = 1;

// A play paced by the audio that plays it: each block goes to the audio
// worklet on `port`, and the next is made only while less than
// PLAY_AHEAD_SECONDS are waiting there. A seek within what is still to be
// made goes on from here, its blocks digested but not posted; one back, or
// one past a place kept further on, plays again from the last place kept
// before it (the module keeps them as it plays), its digest taken up from
// the state it had there. Posts `done` when the play first reaches the end.
async function pacedPlay(synth, request, port) {
  const started = performance.now();
  if (!(await prepare(synth, request))) return;
  const ahead = PLAY_AHEAD_SECONDS * synth._synth_sample_rate();
  const total = synth._synth_sample_count();
  let generation = 0;
  let from = request.from || 0;  // the first sample the audio wants
  let played = from;             // what the audio has played, of this generation
  let made = 0;                  // what this play has made
  let restart = false;
  let wake = null;
  const rouse = () => {
    if (wake !== null) {
      const resume = wake;
      wake = null;
      resume();
    }
  };
  port.onmessage = (event) => {
    if (event.data.generation === generation) played = event.data.played;
    rouse();
  };
  port.postMessage({generation, total});
  const digests = new Map();  // the stream's digest at each place kept, by its sample
  // Decided here, in the script, while the play may be paused inside the
  // module: nothing calls into it then. A place the module has let go since
  // only makes the play start from an earlier one.
  const placeAfterMade = (sample) => {
    for (const at of digests.keys()) if (at > made && at <= sample) return true;
    return false;
  };
  seekTo = (sample, newGeneration) => {
    generation = newGeneration;
    restart = restart || sample < made || placeAfterMade(sample);
    from = sample;
    played = sample;
    rouse();
  };
  let reported = false;
  for (;;) {
    restart = false;
    made = synth._synth_play_start(from);
    const digest = made === 0 ? new Sha256() : digests.get(made).copy();
    let blocks = 0;
    const kept = (sample) => { if (!digests.has(sample)) digests.set(sample, digest.copy()); };
    const clipped = await playOnce(synth, async (bytes, offset) => {
      if (restart) return false;
      digest.update(bytes);
      made = offset + bytes.length;
      if (made > from) {
        const first = Math.max(0, from - offset);
        const copy = bytes.slice(first);
        if (request.echo) postMessage({type: 'bytes', offset: offset + first, bytes: copy.slice()});
        port.postMessage({generation, offset: offset + first, bytes: copy}, [copy.buffer]);
        while (!restart && made - played >= ahead) await new Promise((resolve) => { wake = resolve; });
      } else if (++blocks % BLOCKS_BETWEEN_BREAKS === 0) {
        await brief();
      }
      return !restart;
    }, from, kept);
    if (clipped >= 0 && !reported) {
      reported = true;
      postMessage({type: 'done', clipped, milliseconds: performance.now() - started, sha256: digest.hex(),
                   messages: messageLines(synth)});
    }
    if (!restart) await new Promise((resolve) => { wake = resolve; });  // until a seek back
  }
}
let seekTo = () => {};

// Live play, paced like a play but kept only LIVE_AHEAD_SAMPLES ahead of
// the audio: what is played is heard that much later, plus the audio's own
// latency, plus the performer's lookahead (play_live's: each message sounds
// at the first tick boundary a block after it arrived).
const LIVE_AHEAD_SAMPLES = 384;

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

async function livePlay(synth, request, port) {
  const strings = heapStrings(synth, request.options);
  const status = synth._synth_live_start(request.options.length, strings.array);
  strings.free();
  if (status !== 0) {
    postMessage({type: 'refused', status, messages: messageLines(synth)});
    return;
  }
  const tick = synth._synth_tick_samples();
  let made = 0;
  let played = 0;
  let take = null;   // a TakeDigest, from the first event taken
  let end = null;    // the take's samples, once it has ended
  let finished = false;
  const output = synth._synth_output();
  const fill = () => {
    while (!finished && made - played < LIVE_AHEAD_SAMPLES) {
      synth._synth_live_make(1);
      const bytes = synth.HEAPU8.slice(output, output + tick);
      if (take !== null) take.add(bytes, made, end);
      port.postMessage({generation: 0, offset: made, bytes}, [bytes.buffer]);
      made += tick;
      if (end !== null && take.made >= end) finish();
    }
  };
  const finish = () => {
    finished = true;
    take.settle(end);
    const file = synth.HEAPU8.slice(synth._synth_take_file(), synth._synth_take_file() + synth._synth_take_file_length());
    port.postMessage({generation: 0, total: made});
    postMessage({type: 'take', midi: file, samples: end, sha256: take.digest.hex(), messages: messageLines(synth)},
                [file.buffer]);
  };
  port.onmessage = (event) => {
    played = event.data.played;
    fill();
  };
  liveEvent = (m) => {
    const outcome = end === null ? synth._synth_live_message(m.status, m.first, m.second) : -1;
    if (outcome === 0 && take === null) take = new TakeDigest(synth._synth_live_take_start());
    if (outcome === 0 && m.kind === 0) take.settle(take.made);  // all made so far comes before this note
    const taken = outcome === 0;
    // `arrival`, the stream's sample it arrived at, and `takenAt`, when,
    // on the clock of the page's performance.now(): the parts of its
    // latency (docs/web-api.md).
    postMessage({type: 'event', id: m.id, outcome, tick: taken ? synth._synth_live_tick() : null,
                 sample: taken ? synth._synth_live_sample() : null, arrival: made,
                 takenAt: performance.timeOrigin + performance.now() - m.timeOrigin});
  };
  liveEnd = () => {
    if (end !== null || finished) return;
    if (take === null) {
      finished = true;
      port.postMessage({generation: 0, total: made});
      postMessage({type: 'take', midi: null, samples: 0, sha256: null, messages: []});
      return;
    }
    end = synth._synth_live_end();
    if (end < 0) {
      finished = true;
      postMessage({type: 'refused', status: 1, messages: messageLines(synth)});
      return;
    }
    if (take.made >= end) finish();
  };
  postMessage({type: 'live'});
  fill();
}
let liveEvent = () => {};
let liveEnd = () => {};

onmessage = (event) => {
  const m = event.data;
  const failed = (error) => postMessage({type: 'failed', message: String(error && error.stack || error)});
  if (m.type === 'render') {
    moduleReady.then((synth) => render(synth, m)).catch(failed);
  } else if (m.type === 'play') {
    moduleReady.then((synth) => pacedPlay(synth, m, m.port)).catch(failed);
  } else if (m.type === 'seek') {
    seekTo(m.sample, m.generation);
  } else if (m.type === 'live') {
    moduleReady.then((synth) => livePlay(synth, m, m.port)).catch(failed);
  } else if (m.type === 'event') {
    liveEvent(m);
  } else if (m.type === 'end-take') {
    liveEnd();
  }
};
