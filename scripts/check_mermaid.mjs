// Runs Mermaid's own parser on diagram files: prints "ok FILE" or
// "error FILE: MESSAGE" for each and exits with 1 when any is rejected,
// 2 when the parser cannot be loaded.
// Usage: node scripts/check_mermaid.mjs FILE...
import { readFileSync } from 'node:fs';

let mermaid;
try {
  // Mermaid expects a browser; jsdom stands in for its window and document.
  const { JSDOM } = await import('jsdom');
  const dom = new JSDOM('<!DOCTYPE html><html><body></body></html>');
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  mermaid = (await import('mermaid')).default;
  mermaid.initialize({ startOnLoad: false });
} catch (error) {
  console.log(`cannot load the Mermaid parser: ${error.message}`);
  process.exit(2);
}

let rejected = 0;
for (const file of process.argv.slice(2)) {
  try {
    await mermaid.parse(readFileSync(file, 'utf8'));
    console.log(`ok ${file}`);
  } catch (error) {
    rejected += 1;
    console.log(`error ${file}: ${String(error.message ?? error).replace(/\s+/g, ' ')}`);
  }
}
process.exit(rejected === 0 ? 0 : 1);
