// A page on the client module (served as /pellora.mjs) that runs its calls in
// steps: after each it posts what it saw to /step and waits for the suite's
// reply, so the suite acts on the desktop (answers a site question, stops the
// scheduler, kills plra) between two calls, in Chromium and Firefox alike.
//
//   steps.html?part=question&next=URL   a site on no list: one question per
//                                       connection; then goes on to URL
//   steps.html?part=allowed             an allowed site: reasons of failed
//                                       jobs, then a reconnection after plra
//                                       was killed and started again
import { connect, jobMessage, zipArchive } from '/pellora.mjs';

const params = new URLSearchParams(location.search);
const status = (text) => {
  document.getElementById('status').textContent = text;
};

// Posts a step and resolves with the suite's reply.
async function step(name, data = {}) {
  status(`step ${name}`);
  const response = await fetch('/step', { method: 'POST', body: JSON.stringify({ step: name, ...data }) });
  return response.json();
}

// A rejection as plain data.
const errorOf = (error) => ({ name: error.name, code: error.code, message: error.message });

async function settled(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error: errorOf(error) };
  }
}

// Three calls on one connection raise one question; the next connection is
// asked again (and answered Block).
async function question() {
  const first = await connect();
  const outcomes = await Promise.all([1, 2, 3].map((n) => first.printRaw({ printer: 'Labels' }, `question ${n}\n`)));
  await first.close();
  await step('asked-once', { outcomes });
  const second = await connect();
  const refused = await second.printRaw({ printer: 'Labels' }, 'not printed\n');
  await second.close();
  await step('asked-again', { refused });
  location.href = params.get('next');
}

// A job message of the module's own builders on a socket of the page's own:
// the client zips only well-named files, these archives are what another
// page could send.
async function archiveOutcomes(cases, pdf) {
  const socket = new WebSocket('wss://localhost:20443');
  socket.binaryType = 'arraybuffer';
  const texts = [];
  let wake = () => {};
  socket.addEventListener('message', (event) => {
    texts.push(event.data);
    wake();
  });
  const ended = new Promise((resolve) => socket.addEventListener('close', resolve));
  const next = async () => {
    while (texts.length === 0) {
      const arrived = new Promise((resolve) => (wake = resolve));
      if ((await Promise.race([arrived, ended.then(() => 'closed')])) === 'closed' && texts.length === 0) {
        throw new Error('the socket closed');
      }
    }
    return texts.shift();
  };
  await new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve);
    ended.then(() => reject(new Error('the socket did not open')));
  });
  socket.send('job_events');
  if ((await next()) !== 'OK') throw new Error('job_events was not accepted');
  const outcomes = [];
  for (const { target, archive } of cases) {
    socket.send(jobMessage(target, zipArchive(archive.map((name) => ({ name, data: pdf })))));
    outcomes.push(JSON.parse(await next()));
  }
  socket.close();
  return outcomes;
}

// Each job of the suite's table through its real fault; then the same while
// the scheduler is down.
async function reasons() {
  const client = await connect();
  const { cases } = await step('reasons-ready');
  const printerList = await settled(client.printerList());
  const outcomes = [];
  for (const job of cases) {
    if (!job.archive) outcomes.push(await settled(client.printRaw(job.target, 'not printed\n', { copies: job.copies })));
  }
  const pdf = new Uint8Array(await (await fetch('/fixtures/letter.pdf')).arrayBuffer());
  const archives = await archiveOutcomes(cases.filter((job) => job.archive), pdf);
  // In the order of the table.
  const ordered = cases.map((job) => (job.archive ? { value: archives.shift() } : outcomes.shift()));
  await step('reasons', { printerList, outcomes: ordered });
  // The suite has stopped the scheduler.
  const down = await settled(client.printRaw({ printer: 'Labels' }, 'not printed\n'));
  const printers = await settled(client.printers());
  await client.close();
  await step('scheduler-down', { down, printers });
}

// The client connects again by itself after plra was killed, and prints.
async function reconnection() {
  const events = [];
  const client = await connect({ reconnect: true, retry: Infinity, backoff: { initial: 100, max: 500 } });
  let closedCall;
  const closed = new Promise((resolve) => {
    client.addEventListener('close', (event) => {
      const { code, reconnect, error } = event.detail;
      events.push({ type: 'close', state: client.state, code, reconnect, error: errorOf(error) });
      // A call while there is no connection rejects at once, not after the
      // reconnection: the suite starts plra only after this step.
      closedCall = settled(client.printRaw({ printer: 'Labels' }, 'not printed\n'));
      resolve();
    });
  });
  const opened = new Promise((resolve) => {
    client.addEventListener('open', () => {
      events.push({ type: 'open', state: client.state });
      resolve();
    });
  });
  await step('reconnect-ready', { state: client.state });
  await closed;
  await step('closed', { events, closedCall: await closedCall });
  await opened;
  const printed = await settled(client.printRaw({ printer: 'Labels' }, params.get('afterRestart')));
  events.push({ type: 'printed', state: client.state });
  const seen = [...events]; // without the close of close()
  await client.close();
  await step('reconnected', { events: seen, printed });
}

async function main() {
  try {
    status('running');
    if (params.get('part') === 'question') {
      await question();
    } else {
      await reasons();
      await reconnection();
      status('done');
    }
  } catch (error) {
    await step('error', { message: `${error.name}: ${error.message}\n${error.stack}` });
  }
}

main();
