// What the client tests share: Pellora's answers on a scripted connection,
// job outcome texts, and a server that stops with the test.
import assert from 'node:assert/strict';

import { PelloraError } from '../../pellora.mjs';
import { ScriptedPellora } from './scriptedPellora.mjs';

// Answers as Pellora does; binary messages go to onJob with their number.
// printers: the names, the default first, as "get_printers" joins them. An
// older Pellora (json: false) answers "get_printers_json", as any request it
// does not know, with "OK".
export function playPellora(
  connection,
  { printers = 'Delta|Alpha', json = true, onJob = () => {}, onText = () => false } = {},
) {
  const received = [];
  let seq = 0;
  connection.onMessage = ({ type, data }) => {
    received.push({ type, data });
    if (type === 'binary') {
      onJob(++seq, data);
      return;
    }
    if (onText(data)) return;
    if (data === 'get_printers') connection.sendText(printers);
    else if (data === 'get_printers_json' && json) connection.sendText(printerListReply(printers.split('|'), 0));
    else if (data === 'about') connection.sendText('1.0.1.0');
    else connection.sendText('OK');
  };
  return received;
}

// The reply to "get_printers_json", the printer at defaultIndex (if any) the default.
export function printerListReply(names, defaultIndex = -1, scheduler = 'ok') {
  const printers = names.map((name, index) => ({ name, default: index === defaultIndex }));
  return JSON.stringify({ printers, scheduler });
}

export function jobEvent(seq, member, status, message = '', printer = '', reason) {
  return JSON.stringify({ event: 'job', seq, member, status, reason, message, printer });
}

// A server whose connections are set up by script(connection), stopped after the test.
export async function session(t, script, options) {
  const server = await ScriptedPellora.start(script, options);
  t.after(() => server.stop());
  return server;
}

export async function expectError(promise, code) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof PelloraError, `${error}`);
    assert.equal(error.code, code, error.message);
    return true;
  });
}
