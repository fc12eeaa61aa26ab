// Writes the README's examples marked <!-- example: FILE --> into the current
// folder, so that the tests type-check and run what the README shows.
// Usage: node examples.mjs README.md
import { readFileSync, writeFileSync } from 'node:fs';

const text = readFileSync(process.argv[2], 'utf8');
const found = [...text.matchAll(/<!-- example: ([\w.-]+) -->\n```\w*\n([\s\S]*?)```/g)];
if (found.length === 0) {
  console.error(`examples.mjs: ${process.argv[2]} marks no example`);
  process.exit(1);
}
for (const [, file, code] of found) writeFileSync(file, code);
console.log(found.map(([, file]) => file).join(' '));
