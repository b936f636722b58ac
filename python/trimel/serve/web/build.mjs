// Bundles the page's browser code into two files the server hands out: trimel-serve.js (the
// map library, the chart library and our own script, in that order) and trimel-serve.css.
// The libraries come from node_modules as `npm ci` installed them from package-lock.json, so
// the bundle holds exactly the pinned versions and the page loads no code from elsewhere.
//   node build.mjs NODE_MODULES_DIR SOURCE_DIR OUTPUT_DIR
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

const [modules, source, output] = process.argv.slice(2);
if (!modules || !source || !output) {
  console.error('usage: node build.mjs NODE_MODULES_DIR SOURCE_DIR OUTPUT_DIR');
  process.exit(2);
}

const parts = {
  'trimel-serve.js': [
    join(modules, 'leaflet/dist/leaflet.js'),
    join(modules, 'uplot/dist/uPlot.iife.min.js'),
    join(source, 'app.js'),
  ],
  'trimel-serve.css': [
    join(modules, 'leaflet/dist/leaflet.css'),
    join(modules, 'uplot/dist/uPlot.min.css'),
    join(source, 'app.css'),
  ],
};

mkdirSync(output, { recursive: true });
for (const [name, files] of Object.entries(parts)) {
  const text = files.map((file) => `/* ${basename(file)} */\n${readFileSync(file, 'utf8')}\n`).join('\n');
  // Written under a temporary name and renamed, so a failed build never leaves half a bundle.
  const target = join(output, name);
  writeFileSync(target + '.part', text);
  renameSync(target + '.part', target);
}
