// The life of a connection: the ports tried in turn, the rounds of attempts
// when connecting, reconnecting after Pellora went away, and the ends after
// which the client stays closed. The back-off is made short (or endless,
// where no further attempt may come) so that nothing waits on a clock.
import assert from 'node:assert/strict';
import net from 'node:net';
import { test } from 'node:test';

import { connect, PelloraBlockedError } from '../pellora.mjs';
import { LoopbackWebSocket } from './support/loopbackWebSocket.mjs';
import { expectError, jobEvent, playPellora, session } from './support/playPellora.mjs';
import { ScriptedPellora } from './support/scriptedPellora.mjs';

const skip = typeof WebSocket === 'function' ? false : 'this Node.js has no WebSocket class';
// A client that never reaches the awaited state fails the test instead of stalling the run.
const options = { skip, timeout: 30_000 };
const quick = { initial: 0, max: 1 };
// A pause that would outlast the test run: a client that still waits after
// close() keeps Node running until the time-out.
const endless = { initial: 2 ** 31 - 1 };
const BLOCKED = 403;

// The close events of a client, and a promise of the first count of them.
function closeEvents(pellora) {
  const seen = [];
  const waiting = [];
  pellora.addEventListener('close', (event) => {
    seen.push({ code: event.detail.code, reconnect: event.detail.reconnect, state: pellora.state });
    for (const wait of waiting.filter(({ count }) => seen.length >= count)) wait.resolve(seen);
  });
  return (count) => new Promise((resolve) => (seen.length >= count ? resolve(seen) : waiting.push({ count, resolve })));
}

const nextEvent = (target, type) => new Promise((resolve) => target.addEventListener(type, resolve, { once: true }));

// A port where nothing listens: one a server had a moment ago.
async function closedPort() {
  const server = await ScriptedPellora.start(() => {});
  const { port } = new URL(server.url);
  await server.stop();
  return Number(port);
}

// Where another user's Pellora listens: it accepts and closes at once.
async function otherUsersPort(t) {
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return server.address().port;
}

test('the ports are tried in turn, at once when one does not open', options, async (t) => {
  let connections = 0;
  const server = await session(t, (connection) => {
    connections++;
    playPellora(connection);
  });
  const open = Number(new URL(server.url).port);
  const [closed, closedToo] = [await closedPort(), await closedPort()];
  const otherUsers = await otherUsersPort(t);

  // A browser's WebSocket: Node's own stays connecting when the server hangs up before answering.
  const pellora = await connect({
    url: 'ws://127.0.0.1',
    ports: [closed, otherUsers, open, closedToo],
    WebSocket: LoopbackWebSocket,
  });
  t.after(() => pellora.close());
  assert.equal(pellora.state, 'open');
  assert.equal(await pellora.version(), '1.0.1.0');
  assert.equal(connections, 1);

  await assert.rejects(connect({ url: 'ws://127.0.0.1', ports: [closed, closedToo] }), (error) => {
    assert.equal(error.code, 'connect-failed');
    assert.match(error.message, new RegExp(`:${closed}/, ws://127\\.0\\.0\\.1:${closedToo}/`));
    return true;
  });
  const badOptions = [
    [{ ports: [] }, TypeError],
    [{ ports: [0] }, RangeError],
    [{ retry: -1 }, RangeError],
    [{ reconnect: 'yes' }, TypeError],
    [{ backoff: { initial: -5 } }, RangeError],
  ];
  for (const [options, type] of badOptions) await assert.rejects(connect(options), type);
});

test("without url or ports, Pellora's ports are tried in order", options, async () => {
  const tried = [];
  class Unreachable {
    constructor(url) {
      tried.push(url);
      throw new Error('nothing listens');
    }
  }
  await assert.rejects(connect({ WebSocket: Unreachable }), { code: 'connect-failed' });
  assert.deepEqual(
    tried,
    Array.from({ length: 10 }, (_, index) => `wss://localhost:${20443 + index}/`),
  );
  tried.length = 0;
  await assert.rejects(connect({ url: 'wss://localhost:20443', WebSocket: Unreachable }), { code: 'connect-failed' });
  assert.deepEqual(tried, ['wss://localhost:20443']);
});

test('connect tries further rounds as "retry" allows, never after a block', options, async (t) => {
  const cases = [
    { what: 'dropped once, two more rounds allowed', drops: 1, retry: 2, connections: 2 },
    { what: 'dropped every time', drops: Infinity, retry: 2, code: 'connection-lost', connections: 3 },
    { what: 'blocked', blocks: true, retry: 2, code: 'blocked', connections: 1 },
  ];
  for (const { what, drops = 0, blocks = false, retry, code, connections } of cases) {
    t.diagnostic(what);
    let count = 0;
    const server = await session(t, (connection) => {
      count++;
      if (blocks) connection.close(BLOCKED);
      else if (count <= drops) connection.drop();
      else playPellora(connection);
    });
    const attempt = connect({ url: server.url, retry, backoff: quick, WebSocket: LoopbackWebSocket });
    if (code) await expectError(attempt, code);
    else await (await attempt).close();
    assert.equal(count, connections);
  }
});

test('after a lost connection the client connects again, asks for job outcomes, then opens', options, async (t) => {
  const connections = [];
  const script = (connection) => {
    connections.push(playPellora(connection, { onJob: (seq) => connection.sendText(jobEvent(seq, 0, 'printed')) }));
  };
  let server = await ScriptedPellora.start(script);
  const port = Number(new URL(server.url).port);
  const pellora = await connect({ url: server.url, reconnect: true, backoff: quick });
  t.after(() => pellora.close());
  const closes = closeEvents(pellora);
  const states = [];
  pellora.addEventListener('open', (event) => {
    states.push({ open: pellora.state, url: event.detail.url, heard: connections.at(-1).map(({ data }) => data) });
  });
  assert.equal((await pellora.printRaw({ default: true }, 'before')).seq, 1);

  // Pellora quits: the connection and the port go away.
  const waiting = pellora.version();
  await server.stop();
  assert.deepEqual(await closes(1), [{ code: 1006, reconnect: true, state: 'connecting' }]);
  await expectError(waiting, 'connection-lost');
  await expectError(pellora.printRaw({ default: true }, 'while away'), 'connection-lost');

  // It comes back on the same port.
  const opened = nextEvent(pellora, 'open');
  server = await ScriptedPellora.start(script, { port });
  t.after(() => server.stop());
  await opened;
  assert.deepEqual(states, [{ open: 'open', url: `ws://127.0.0.1:${port}`, heard: ['job_events'] }]);
  const outcome = await pellora.printRaw({ default: true }, 'after');
  assert.equal(outcome.seq, 1, 'jobs count from 1 again on the new connection');
  assert.deepEqual(
    connections[1].map(({ type, data }) => (type === 'text' ? data : 'job')),
    ['job_events', 'job'],
  );
});

test('the client stays closed after close() and after a block', options, async (t) => {
  const cases = [
    {
      what: 'close() while open',
      end: ({ pellora }) => pellora.close(),
      closes: [{ code: 1000, reconnect: false }],
      later: 'closed',
    },
    {
      what: 'blocked while open',
      end: ({ connections }) => connections[0].close(BLOCKED),
      closes: [{ code: BLOCKED, reconnect: false }],
      later: 'connection-lost',
    },
    {
      what: 'close() while waiting to connect again',
      backoff: endless,
      end: async ({ pellora, connections, closes }) => {
        connections[0].drop();
        await closes(1);
        await pellora.close();
      },
      closes: [
        { code: 1006, reconnect: true },
        { code: 1000, reconnect: false },
      ],
      later: 'closed',
    },
    {
      what: 'close() on hearing of the loss',
      backoff: endless,
      end: ({ pellora, connections }) => {
        pellora.addEventListener('close', () => pellora.close(), { once: true });
        connections[0].drop();
      },
      closes: [
        { code: 1006, reconnect: true },
        { code: 1000, reconnect: false },
      ],
      later: 'closed',
    },
    {
      what: 'blocked when connecting again',
      blockAgain: true,
      end: ({ connections }) => connections[0].drop(),
      closes: [
        { code: 1006, reconnect: true },
        { code: BLOCKED, reconnect: false },
      ],
      later: 'connection-lost',
    },
  ];
  for (const { what, backoff = quick, blockAgain = false, end, closes: expected, later } of cases) {
    t.diagnostic(what);
    const connections = [];
    const server = await session(t, (connection) => {
      connections.push(connection);
      if (blockAgain && connections.length > 1) connection.close(BLOCKED);
      else playPellora(connection);
    });
    const pellora = await connect({ url: server.url, reconnect: true, backoff, WebSocket: LoopbackWebSocket });
    t.after(() => pellora.close());
    const closes = closeEvents(pellora);
    await end({ pellora, connections, closes });
    const seen = await closes(expected.length);
    assert.deepEqual(
      seen.map(({ code, reconnect }) => ({ code, reconnect })),
      expected,
    );
    assert.equal(seen.at(-1).state, 'closed');
    assert.equal(pellora.state, 'closed');
    await expectError(pellora.version(), later);
    if (later === 'connection-lost' && expected.at(-1).code === BLOCKED) {
      await assert.rejects(pellora.printers(), (error) => error.cause instanceof PelloraBlockedError);
    }
  }
});
