// Builds bytes with the client module from a JSON description, for the C++
// tests that read them with libzip and with the desktop program's decoders:
//
//   node build-message.mjs SPEC.json OUT
//
// SPEC is one of
//   { "zip": [ { "name": ..., "file": ... } ] }                       an archive
//   { "job": JOB }                                                     a job message
//   { "group": [ JOB, ... ] }                                          a group message
// where JOB is { "target": ..., "raw": FILE, "copies": n } or
// { "target": ..., "files": [ { "name", "file", "copies", "order", "placement" } ] },
// and every FILE names a file beside SPEC holding the bytes.
import fs from 'node:fs';
import path from 'node:path';

import { filesPrintData, groupMessage, jobMessage, rawPrintData, zipArchive } from '../../pellora.mjs';

const [specPath, outPath] = process.argv.slice(2);
if (!specPath || !outPath) {
  console.error('usage: node build-message.mjs SPEC.json OUT');
  process.exit(2);
}
const spec = JSON.parse(fs.readFileSync(specPath, 'utf8'));
const read = (file) => new Uint8Array(fs.readFileSync(path.resolve(path.dirname(specPath), file)));

async function printData(job) {
  if (job.raw !== undefined) return rawPrintData(read(job.raw), job.copies);
  // Files as Blobs, as a page would take them from an <input type="file">.
  const files = job.files.map(({ file, ...rest }) => ({ ...rest, data: new Blob([read(file)]) }));
  return filesPrintData(files);
}

let bytes;
if (spec.zip) {
  bytes = zipArchive(spec.zip.map(({ name, file }) => ({ name, data: read(file) })));
} else if (spec.job) {
  bytes = jobMessage(spec.job.target, await printData(spec.job));
} else {
  const members = [];
  for (const job of spec.group) members.push({ target: job.target, printData: await printData(job) });
  bytes = groupMessage(members);
}
fs.writeFileSync(outPath, bytes);
