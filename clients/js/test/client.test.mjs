// The client over a real WebSocket on loopback, against a server that plays
// Pellora's side as each test scripts it: requests and replies, job outcomes
// among the replies, a lost connection. A blocked site's close code 403 needs
// a browser (Node's WebSocket turns it into 1006): the end-to-end suite has it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connect, jobMessage, rawPrintData } from '../pellora.mjs';
import { expectError, jobEvent, playPellora, printerListReply, session } from './support/playPellora.mjs';
import { ScriptedPellora } from './support/scriptedPellora.mjs';

// Node has a WebSocket class from version 22 on, version 20 with --experimental-websocket.
const skip = typeof WebSocket === 'function' ? false : 'this Node.js has no WebSocket class';
const utf8 = (text) => new TextEncoder().encode(text);

test('connecting turns job outcomes on; requests get their replies', { skip }, async (t) => {
  let received;
  const server = await session(t, (connection) => {
    received = playPellora(connection);
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());
  assert.deepEqual(received, [{ type: 'text', data: 'job_events' }]);
  assert.deepEqual(await pellora.printers(), ['Delta', 'Alpha']);
  assert.equal(await pellora.version(), '1.0.1.0');
});

test('replies come back in order, and "Error: " replies reject', { skip }, async (t) => {
  const replies = ['', 'Only', 'Error: No printers defined!', 'A|B|C'];
  const server = await session(t, (connection) => {
    // An older Pellora: the names come joined by "|".
    playPellora(connection, {
      json: false,
      onText: (text) => {
        if (text !== 'get_printers') return false;
        connection.sendText(replies.shift());
        return true;
      },
    });
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());
  const calls = [pellora.printers(), pellora.printers(), pellora.printers(), pellora.printers()];
  assert.deepEqual(await calls[0], []);
  assert.deepEqual(await calls[1], ['Only']);
  await assert.rejects(calls[2], (error) => error.code === 'server-error' && error.message === 'No printers defined!');
  assert.deepEqual(await calls[3], ['A', 'B', 'C']);
});

test('print calls send the job and resolve with its outcome, failures included', { skip }, async (t) => {
  let received;
  const server = await session(t, (connection) => {
    received = playPellora(connection, {
      onJob: (seq) => {
        if (seq === 1) connection.sendText(jobEvent(1, 0, 'printed', '', 'Label'));
        if (seq === 2) connection.sendText(jobEvent(2, 0, 'failed', 'Documents cannot go to a network printer'));
      },
    });
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());

  const printed = await pellora.printRaw({ printer: 'Label' }, '^XA^XZ', { copies: 2 });
  assert.deepEqual(printed, { status: 'printed', reason: '', message: '', printer: 'Label', seq: 1, member: 0 });
  const expected = jobMessage({ printer: 'Label' }, rawPrintData(utf8('^XA^XZ'), 2));
  assert.deepEqual(received[1], { type: 'binary', data: expected });

  const failed = await pellora.printFiles({ network: { address: '10.0.0.7', port: 9100 } }, [
    { name: 'a.pdf', data: utf8('%PDF') },
  ]);
  assert.equal(failed.status, 'failed');
  assert.equal(failed.message, 'Documents cannot go to a network printer');
});

test('outcomes carry their reason, empty from an older Pellora; notices become events', { skip }, async (t) => {
  const sent = [
    { status: 'failed', reason: 'unsupported-target', message: 'Documents cannot go to a network printer' },
    { status: 'refused', reason: 'site-refused', message: '' },
    { status: 'printed', reason: '', printer: 'Label' },
    { status: 'failed', message: 'An older Pellora says no more' },
  ];
  const notice = { event: 'printer', name: 'Label|2', change: 'added' };
  const server = await session(t, (connection) => {
    playPellora(connection, {
      onJob: (seq) => {
        const { status, reason, message, printer } = sent[seq - 1];
        connection.sendText(jobEvent(seq, 0, status, message, printer, reason));
      },
      // A notice just before a reply is not that reply.
      onText: (text) => {
        if (text === 'about') connection.sendText(JSON.stringify(notice));
        return false;
      },
    });
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());
  const heard = { job: [], printer: [] };
  for (const type of Object.keys(heard)) pellora.addEventListener(type, (event) => heard[type].push(event.detail));

  const outcomes = [];
  for (const _ of sent) outcomes.push(await pellora.printRaw({ default: true }, 'x'));
  assert.deepEqual(
    outcomes.map(({ status, reason }) => [status, reason]),
    [
      ['failed', 'unsupported-target'],
      ['refused', 'site-refused'],
      ['printed', ''],
      ['failed', ''],
    ],
  );
  assert.deepEqual(heard.job, outcomes);
  assert.equal(await pellora.version(), '1.0.1.0');
  assert.deepEqual(heard.printer, [notice]);
});

test('the printer list: names as they are, the default first; an older Pellora lists names only', { skip }, async (t) => {
  const names = (list) => list.map(({ name }) => name);
  const cases = [
    {
      what: 'a name holding "|", the default in the middle',
      reply: printerListReply(['Office', 'Label|A4', 'Zebra'], 1),
      list: [
        { name: 'Label|A4', default: true },
        { name: 'Office', default: false },
        { name: 'Zebra', default: false },
      ],
      asked: ['get_printers_json', 'get_printers_json'],
    },
    {
      what: 'no default',
      reply: printerListReply(['B', 'A']),
      list: [
        { name: 'B', default: false },
        { name: 'A', default: false },
      ],
    },
    { what: 'no printers', reply: printerListReply([]), list: [] },
    {
      what: 'the printing system does not answer',
      reply: printerListReply([], -1, 'unavailable'),
      code: 'scheduler-unavailable',
    },
    { what: 'an answer that is no list', reply: '{"printers":"A|B"}', code: 'unexpected-reply' },
    {
      what: 'an older Pellora, asked once for the list on this connection',
      json: false,
      printers: 'Zebra|Office',
      list: [
        { name: 'Zebra', default: true },
        { name: 'Office', default: false },
      ],
      asked: ['get_printers_json', 'get_printers', 'get_printers'],
    },
    { what: 'an older Pellora without printers', json: false, printers: '', list: [] },
  ];
  for (const { what, reply, json, printers, list, code, asked } of cases) {
    t.diagnostic(what);
    let received;
    const server = await session(t, (connection) => {
      received = playPellora(connection, {
        json,
        printers,
        onText: (text) => reply !== undefined && text === 'get_printers_json' && (connection.sendText(reply), true),
      });
    });
    const pellora = await connect({ url: server.url });
    t.after(() => pellora.close());
    if (code) {
      await expectError(pellora.printers(), code);
      await expectError(pellora.printerList(), code);
      continue;
    }
    assert.deepEqual(await pellora.printers(), names(list));
    assert.deepEqual(await pellora.printerList(), list);
    if (asked) assert.deepEqual(received.slice(1).map(({ data }) => data), asked);
  }
});

test('outcomes and replies share the connection', { skip }, async (t) => {
  const server = await session(t, (connection) => {
    playPellora(connection, {
      // A printer list that looks like an outcome is still a reply: this
      // older Pellora's names are asked for after the group, whose outcomes
      // have all come by then.
      json: false,
      printers: jobEvent(1, 0, 'printed'),
      onJob: (seq) => {
        // Out of member order, and another message's outcome never comes
        // before this one's.
        connection.sendText(jobEvent(seq, 1, 'cancelled'));
        connection.sendText(jobEvent(seq, 0, 'printed', '', 'Delta'));
        connection.sendText(jobEvent(seq, 2, 'refused', 'The request is invalid.'));
      },
    });
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());

  const before = pellora.printers();
  const group = pellora.printGroup([
    { target: { default: true }, raw: 'A' },
    { target: { dialog: true }, files: [{ name: 'b.pdf', data: utf8('%PDF') }] },
    { target: { printer: 'Delta' }, raw: utf8('C'), copies: 3 },
  ]);
  const after = pellora.version();
  assert.deepEqual(await before, [jobEvent(1, 0, 'printed')]);
  assert.deepEqual(
    (await group).map(({ status, member, seq }) => [status, member, seq]),
    [
      ['printed', 0, 1],
      ['cancelled', 1, 1],
      ['refused', 2, 1],
    ],
  );
  assert.equal(await after, '1.0.1.0');
});

test('messages go out in the order of the calls', { skip }, async (t) => {
  let received;
  const server = await session(t, (connection) => {
    received = playPellora(connection, {
      onJob: (seq) => connection.sendText(jobEvent(seq, 0, 'printed')),
    });
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());
  // The archive of a large Blob takes longer to build than the raw job after it.
  const calls = [
    pellora.printFiles({ default: true }, [{ name: 'big.pdf', data: new Blob([new Uint8Array(8 << 20)]) }]),
    pellora.printRaw({ default: true }, 'small'),
    pellora.printers(),
  ];
  const [files, raw] = await Promise.all(calls);
  assert.deepEqual([files.seq, raw.seq], [1, 2]);
  assert.deepEqual(
    received.map(({ type, data }) => (type === 'text' ? data : data.length)),
    ['job_events', received[1].data.length, 12 + 'PCC=1|small'.length + 1, 'get_printers_json'],
  );
  assert.ok(received[1].data.length > 8 << 20);
});

test('a job whose outcome never comes rejects once Pellora has gone past it', { skip }, async (t) => {
  const server = await session(t, (connection) => {
    playPellora(connection, {
      onJob: (seq) => {
        if (seq === 2) connection.sendText(jobEvent(2, 0, 'printed'));
      },
    });
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());
  const first = pellora.printRaw({ default: true }, 'one');
  const second = pellora.printRaw({ default: true }, 'two');
  await expectError(first, 'no-outcome');
  assert.equal((await second).status, 'printed');
  // Likewise when a reply to a later request arrives first.
  const third = pellora.printRaw({ default: true }, 'three');
  assert.equal(await pellora.version(), '1.0.1.0');
  await expectError(third, 'no-outcome');
});

test('connecting fails clearly', { skip }, async (t) => {
  const cases = [
    { what: 'nobody listening', script: null, code: 'connect-failed' },
    { what: 'job outcomes refused', script: (c) => (c.onMessage = () => c.sendText('Error: no')), code: 'server-error' },
    { what: 'another answer', script: (c) => (c.onMessage = () => c.sendText('maybe')), code: 'unexpected-reply' },
    { what: 'dropped before the answer', script: (c) => (c.onMessage = () => c.drop()), code: 'connection-lost' },
  ];
  for (const { what, script, code } of cases) {
    const server = await ScriptedPellora.start(script ?? (() => {}));
    const { url } = server;
    if (!script) await server.stop();
    t.diagnostic(what);
    await expectError(connect({ url }), code);
    if (script) await server.stop();
  }
  await expectError(connect({ url: 'not a url' }), 'connect-failed');
});

test('a lost connection rejects every waiting call, and later calls', { skip }, async (t) => {
  let bothArrived;
  const arrived = new Promise((resolve) => (bothArrived = resolve));
  const server = await session(t, (connection) => {
    // The request and the job arrive, then the connection breaks.
    const received = playPellora(connection, {
      onText: (text) => text === 'about',
      onJob: () => received.length === 3 && bothArrived(connection),
    });
  });
  const pellora = await connect({ url: server.url });
  const request = pellora.version();
  const job = pellora.printRaw({ default: true }, 'x');
  (await arrived).drop();
  await expectError(request, 'connection-lost');
  await assert.rejects(job, (error) => {
    assert.equal(error.code, 'connection-lost');
    assert.match(error.message, /may or may not have printed/);
    return true;
  });
  await expectError(pellora.printers(), 'connection-lost');
  await pellora.close();
});

test('close() rejects waiting calls and later ones', { skip }, async (t) => {
  let bothArrived;
  const arrived = new Promise((resolve) => (bothArrived = resolve));
  const server = await session(t, (connection) => {
    // Neither the request nor the job is ever answered.
    const received = playPellora(connection, {
      onText: (text) => text === 'about',
      onJob: () => received.length === 3 && bothArrived(),
    });
  });
  const pellora = await connect({ url: server.url });
  const checks = [
    expectError(pellora.version(), 'closed'),
    expectError(pellora.printRaw({ default: true }, 'x'), 'closed'),
  ];
  await arrived;
  await pellora.close();
  await Promise.all(checks);
  await expectError(pellora.printRaw({ default: true }, 'y'), 'closed');
  await pellora.close(); // again: nothing happens
});

test('bad arguments reject and send nothing', { skip }, async (t) => {
  let received;
  const server = await session(t, (connection) => {
    received = playPellora(connection);
  });
  const pellora = await connect({ url: server.url });
  t.after(() => pellora.close());
  const cases = [
    [pellora.printRaw({ printer: '' }, 'x'), TypeError],
    [pellora.printRaw({ default: true }, 42), TypeError],
    [pellora.printRaw({ default: true }, 'x', { copies: 0 }), RangeError],
    [pellora.printFiles({ default: true }, []), TypeError],
    [pellora.printFiles({ default: true }, [{ name: 'a.pdf', data: 'text' }]), TypeError],
    [pellora.printGroup([]), TypeError],
    [pellora.printGroup([{ target: { default: true } }]), TypeError],
    [pellora.printGroup([{ target: { default: true }, raw: 'x', files: [] }]), TypeError],
  ];
  for (const [call, type] of cases) await assert.rejects(call, type);
  assert.equal(await pellora.version(), '1.0.1.0');
  assert.deepEqual(
    received.map(({ data }) => data),
    ['job_events', 'about'],
  );
});
