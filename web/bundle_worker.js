// Writes the site's scripts from the build: the sources the page starts
// its worker and its live worklet from, the synthesizer's module, the
// scripts both hold, the worker's own and the worklet's own, as strings of
// one object the page joins and makes a Blob or a data: URL of
// (worker-source.js), and the interface around them, as a classic script
// that sets window.WavetableSynth (synth-web.js, after worker-source.js)
// and as an ES module that holds the sources itself (synth-web.mjs):
//   node bundle_worker.js SITE_DIR MODULE.js SHARED.js WORKER.js LIVE.js INTERFACE.js
'use strict';
const fs = require('fs');
const path = require('path');
const [site, moduleScript, shared, worker, live, api] = process.argv.slice(2);
const written = (args) => `// Written by web/bundle_worker.js from ${args}; not edited by hand.\n`;
const read = (p) => fs.readFileSync(p, 'utf8');
const sources = JSON.stringify({module: read(moduleScript), shared: read(shared), worker: read(worker), live: read(live)});
const interface_ = read(api);
fs.writeFileSync(path.join(site, 'worker-source.js'),
                 written('the module, web/shared.js, web/worker.js and web/live.js') +
                 'var WAVETABLE_SYNTH_SOURCES = ' + sources + ';\n');
fs.writeFileSync(path.join(site, 'synth-web.js'),
                 written('web/synth-web.js') + '(() => {\n' + interface_ + '\nglobalThis.WavetableSynth = WavetableSynth;\n})();\n');
fs.writeFileSync(path.join(site, 'synth-web.mjs'),
                 written('the module, web/shared.js, web/worker.js, web/live.js and web/synth-web.js') +
                 'const WAVETABLE_SYNTH_SOURCES = ' + sources + ';\n' + interface_ +
                 '\nexport {WavetableSynth};\nexport default WavetableSynth;\n');
