// The render worker: plays one song in the synthesizer's module and hands
// its bytes on block by block as they are made: to the page, into a file,
// or to the audio worklet that plays them, as fast as that plays. It
// follows the module's script (createSynthModule) and web/shared.js in one
// Blob; docs/web-api.md lists the messages it takes and posts. Live play is
// not here but in the audio worklet itself (web/live.js).
'use strict';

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

onmessage = (event) => {
  const m = event.data;
  const failed = (error) => postMessage({type: 'failed', message: String(error && error.stack || error)});
  if (m.type === 'render') {
    moduleReady.then((synth) => render(synth, m)).catch(failed);
  } else if (m.type === 'play') {
    moduleReady.then((synth) => pacedPlay(synth, m, m.port)).catch(failed);
  } else if (m.type === 'seek') {
    seekTo(m.sample, m.generation);
  }
};
