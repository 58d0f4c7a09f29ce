// Writes the site's scripts from the build: the worker's whole source, the
// synthesizer's module followed by the worker's own script, as one string
// the page can make a Blob of (worker-source.js), and the interface around
// it, as a classic script that sets window.WavetableSynth (synth-web.js,
// after worker-source.js) and as an ES module that holds the worker's
// source itself (synth-web.mjs):
//   node bundle_worker.js SITE_DIR MODULE.js WORKER.js INTERFACE.js
'use strict';
const fs = require('fs');
const path = require('path');
const [site, moduleScript, worker, api] = process.argv.slice(2);
const written = (args) => `// Written by web/bundle_worker.js from ${args}; not edited by hand.\n`;
const source = [moduleScript, worker].map((p) => fs.readFileSync(p, 'utf8')).join('\n;\n');
const workerSource = JSON.stringify(source);
const interface_ = fs.readFileSync(api, 'utf8');
fs.writeFileSync(path.join(site, 'worker-source.js'),
                 written('the module and web/worker.js') + 'var WAVETABLE_SYNTH_WORKER_SOURCE = ' + workerSource + ';\n');
fs.writeFileSync(path.join(site, 'synth-web.js'),
                 written('web/synth-web.js') + '(() => {\n' + interface_ + '\nglobalThis.WavetableSynth = WavetableSynth;\n})();\n');
fs.writeFileSync(path.join(site, 'synth-web.mjs'),
                 written('the module, web/worker.js and web/synth-web.js') +
                 'const WAVETABLE_SYNTH_WORKER_SOURCE = ' + workerSource + ';\n' + interface_ +
                 '\nexport {WavetableSynth};\nexport default WavetableSynth;\n');
