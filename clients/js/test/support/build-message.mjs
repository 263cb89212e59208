// Builds bytes with the client module from a JSON description, for the C++
// tests that read them with libzip and with the desktop program's decoders:
//
//   node build-message.mjs REQUEST.json OUT
//
// REQUEST is one of
//   { "zip": [ { "name": ..., "file": ... } ] }                       an archive
//   { "job": JOB }                                                     a job message
//   { "group": [ JOB, ... ] }                                          a group message
// where JOB is { "target": ..., "raw": FILE, "copies": n } or
// { "target": ..., "files": [ { "name", "file", "copies", "order", "placement" } ] },
// and every FILE names a file beside REQUEST holding the bytes.
import fs from 'node:fs';
import path from 'node:path';

import { filesPrintData, groupMessage, jobMessage, rawPrintData, zipArchive } from '../../pellora.mjs';

const [requestPath, outPath] = process.argv.slice(2);
if (!requestPath || !outPath) {
  console.error('usage: node build-message.mjs REQUEST.json OUT');
  process.exit(2);
}
const request = JSON.parse(fs.readFileSync(requestPath, 'utf8'));
const read = (file) => new Uint8Array(fs.readFileSync(path.resolve(path.dirname(requestPath), file)));

async function printData(job) {
  if (job.raw !== undefined) return rawPrintData(read(job.raw), job.copies);
  // Files as Blobs, as a page would take them from an <input type="file">.
  const files = job.files.map(({ file, ...rest }) => ({ ...rest, data: new Blob([read(file)]) }));
  return filesPrintData(files);
}

let bytes;
if (request.zip) {
  bytes = zipArchive(request.zip.map(({ name, file }) => ({ name, data: read(file) })));
} else if (request.job) {
  bytes = jobMessage(request.job.target, await printData(request.job));
} else {
  const members = [];
  for (const job of request.group) members.push({ target: job.target, printData: await printData(job) });
  bytes = groupMessage(members);
}
fs.writeFileSync(outPath, bytes);
