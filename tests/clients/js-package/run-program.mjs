// Runs the compiled index.ts (its path the argument) against the scripted
// Pellora with Node's WebSocket class handed to connect(), and checks what it
// saw: the package works as installed, not only as declared.
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';

import { jobEvent, playPellora } from '../../../clients/js/test/support/playPellora.mjs';
import { ScriptedPellora } from '../../../clients/js/test/support/scriptedPellora.mjs';

const GROUP_MAGIC_SIZE = 5;
const GROUP_LETTER = 0x67; // "g" of "cpjg"

const program = process.argv[2];
if (!program) throw new Error('usage: run-program.mjs COMPILED-INDEX.js');

const server = await ScriptedPellora.start((connection) => {
  playPellora(connection, {
    printers: 'Label|Office',
    onJob: (seq, data) => {
      const group = data[3] === GROUP_LETTER;
      const members = group ? new DataView(data.buffer, data.byteOffset).getInt32(GROUP_MAGIC_SIZE, true) : 1;
      for (let member = 0; member < members; member++) {
        const refused = seq === 3 && member === 1;
        connection.sendText(
          refused
            ? jobEvent(seq, member, 'failed', 'Documents cannot go to a network printer', '', 'unsupported-target')
            : jobEvent(seq, member, 'printed', '', 'Label', ''),
        );
      }
    },
    onText: (text) => {
      if (text === 'about') connection.sendText(JSON.stringify({ event: 'printer', name: 'Label' }));
      return false;
    },
  });
});
try {
  const { port } = new URL(server.url);
  const { run, jobReasons, errorCodes } = await import(pathToFileURL(program).href);
  const summary = await run('ws://127.0.0.1', Number(port));
  assert.deepEqual(summary, {
    state: 'closed',
    printers: ['Label', 'Office'],
    printerList: [
      { name: 'Label', default: true },
      { name: 'Office', default: false },
    ],
    version: '1.0.1.0',
    outcomes: [
      { status: 'printed', reason: '', seq: 1, member: 0 },
      { status: 'printed', reason: '', seq: 2, member: 0 },
      { status: 'printed', reason: '', seq: 3, member: 0 },
      { status: 'failed', reason: 'unsupported-target', seq: 3, member: 1 },
    ],
    heardJobs: 4,
    notices: ['Label'],
    opened: [],
    closes: [{ code: 1000, reconnect: false }],
    badArgument: 'RangeError',
    afterClose: 'closed',
    crc: 0xcbf43926,
    builders: summary.builders,
  });
  assert.ok(summary.builders.every((size) => size > 0), `builders: ${summary.builders}`);
  assert.equal(Object.keys(jobReasons).length, 23);
  assert.equal(Object.keys(errorCodes).length, 8);
  console.log('The installed package works as declared.');
} finally {
  await server.stop();
}
