// Writes the worker's whole source, the synthesizer's module followed by the
// worker's own script, as one string the page can make a Blob of:
//   node bundle_worker.js OUT.js MODULE.js WORKER.js
'use strict';
const fs = require('fs');
const [out, ...parts] = process.argv.slice(2);
const source = parts.map((p) => fs.readFileSync(p, 'utf8')).join('\n;\n');
fs.writeFileSync(out, '// Written by web/bundle_worker.js from the build; not edited by hand.\n' +
  'var WAVETABLE_SYNTH_WORKER_SOURCE = ' + JSON.stringify(source) + ';\n');
