// Pellora client for web pages: lists the desktop's printers and prints raw
// printer commands, documents and pictures through the Pellora tray program,
// which serves a secure WebSocket on localhost. No dependencies; runs in
// browsers (and in Node.js with a WebSocket class, its own or one handed in).
//
//   import { connect } from './pellora.mjs';
//   const pellora = await connect({ reconnect: true });
//   const outcome = await pellora.printRaw({ printer: 'Zebra' }, '^XA^FDHi^FS^XZ', { copies: 2 });
//
// Below the client sit the builders of the binary messages, exported for pages
// that keep their own socket and for tests.

const DEFAULT_URL = 'wss://localhost:20443';
// Each user of a computer has a Pellora of their own, on the first of these
// ports that no other user's holds; another user's closes the connection at
// once, so trying them in order finds this user's quickly.
const DEFAULT_PORTS = Array.from({ length: 10 }, (_, index) => 20443 + index);
// Pellora closes the connection of a site on its block list with this code.
const BLOCKED_CLOSE_CODE = 403;
const NORMAL_CLOSE_CODE = 1000;
const ABNORMAL_CLOSE_CODE = 1006;
// Between two rounds of connection attempts, in milliseconds: the first wait,
// doubled after each failed round up to the longest.
const DEFAULT_BACKOFF = { initial: 500, max: 10_000 };

const JOB_EVENTS_REQUEST = 'job_events';
// Also what a Pellora answers to a request it does not know.
const ACCEPTED_REPLY = 'OK';
const PRINTER_LIST_REQUEST = 'get_printers_json';
const PRINTER_NAMES_REQUEST = 'get_printers';
const SCHEDULER_UNAVAILABLE = 'unavailable';
const VERSION_REQUEST = 'about';
const ERROR_REPLY_PREFIX = 'Error: ';
const PRINTER_SEPARATOR = '|';

const INT32_MAX = 0x7fffffff;
const INT32_MIN = -0x80000000;

// ---------------------------------------------------------------------------
// Errors

/** Every failure of the client other than a bad argument (TypeError, RangeError). */
export class PelloraError extends Error {
  constructor(message, code, options) {
    super(message, options);
    this.name = 'PelloraError';
    this.code = code;
  }
}

/** The person at the computer has blocked this web site in Pellora. */
export class PelloraBlockedError extends PelloraError {
  constructor() {
    super('Pellora refuses this web site: the person at the computer has blocked it (close code 403).', 'blocked');
    this.name = 'PelloraBlockedError';
    this.closeCode = BLOCKED_CLOSE_CODE;
  }
}

// ---------------------------------------------------------------------------
// The client

/**
 * Opens a connection to Pellora and turns on job outcomes. Resolves with the
 * client once Pellora has accepted them.
 */
export function connect(options) {
  let plan;
  try {
    plan = connectionPlan(options ?? {});
  } catch (error) {
    return Promise.reject(error);
  }
  return PelloraClient.open(plan);
}

// The checked options of connect.
function connectionPlan({ url, ports, retry = 0, reconnect = false, backoff = {}, WebSocket: Socket } = {}) {
  Socket ??= globalThis.WebSocket;
  if (typeof Socket !== 'function') {
    throw new PelloraError(
      'This environment has no WebSocket: hand a WebSocket class to connect().',
      'connect-failed',
    );
  }
  if (retry !== Infinity && !(Number.isInteger(retry) && retry >= 0)) {
    throw new RangeError(`"retry" must be a whole number of rounds from 0, or Infinity, not ${String(retry)}.`);
  }
  if (typeof reconnect !== 'boolean') throw new TypeError('"reconnect" must be true or false.');
  const { initial = DEFAULT_BACKOFF.initial, max = DEFAULT_BACKOFF.max } = backoff ?? {};
  for (const [name, value] of [['initial', initial], ['max', max]]) {
    if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
      throw new RangeError(`"backoff.${name}" must be a number of milliseconds from 0, not ${String(value)}.`);
    }
  }
  return {
    urls: candidateUrls(url, ports),
    retry,
    reconnect,
    backoff: { initial, max: Math.max(initial, max) },
    Socket,
  };
}

// The addresses to try in turn: the URL as given, or its host (localhost by
// default) with each of the ports (Pellora's ports when neither is given).
function candidateUrls(url, ports) {
  if (ports === undefined && url !== undefined) return [url];
  ports ??= DEFAULT_PORTS;
  if (!Array.isArray(ports) || ports.length === 0) throw new TypeError('"ports" must be an array of at least one port.');
  for (const port of ports) {
    if (!Number.isInteger(port) || port < 1 || port > 65535) {
      throw new RangeError(`A port must be a whole number from 1 to 65535, not ${String(port)}.`);
    }
  }
  let base;
  try {
    base = new URL(url ?? DEFAULT_URL);
  } catch (error) {
    throw new PelloraError(`Cannot connect to Pellora at ${url}: it is not a URL.`, 'connect-failed', { cause: error });
  }
  return ports.map((port) => {
    const address = new URL(base);
    address.port = String(port);
    return address.href;
  });
}

// Node.js before 19 has Event but no CustomEvent.
function pelloraEvent(type, detail) {
  if (typeof CustomEvent === 'function') return new CustomEvent(type, { detail });
  const event = new Event(type);
  Object.defineProperty(event, 'detail', { value: detail });
  return event;
}

// Failures after which one more round of attempts may find Pellora: nothing
// listened, or it went away before accepting job outcomes.
const isPassing = (error) => error.code === 'connect-failed' || error.code === 'connection-lost';

class PelloraClient extends EventTarget {
  #plan;
  #link = null;
  #state = 'connecting';
  #closedByCall = false;
  // Why the last connection ended, for calls made while there is none.
  #lastError = null;
  // The connection being opened, and the wait before the next round: close()
  // ends both.
  #attempt = null;
  #pauseTimer = null;
  #endPause = null;

  constructor(plan) {
    super();
    this.#plan = plan;
  }

  // The client once Pellora has accepted job outcomes on one of the
  // addresses, after as many rounds as "retry" allows.
  static async open(plan) {
    const client = new PelloraClient(plan);
    let delay = plan.backoff.initial;
    for (let round = 0; ; round++) {
      try {
        client.#adopt(await client.#connectRound());
        return client;
      } catch (error) {
        if (round >= plan.retry || !isPassing(error)) {
          client.#state = 'closed';
          throw error;
        }
      }
      await client.#pause(delay);
      delay = Math.min(delay * 2, plan.backoff.max);
    }
  }

  /** 'connecting' (also between reconnection attempts), 'open' or 'closed'. */
  get state() {
    return this.#state;
  }

  /** The installed printers' names, the default printer first. */
  async printers() {
    return (await this.printerList()).map((printer) => printer.name);
  }

  /** The installed printers as { name, default }, the default printer first. */
  printerList() {
    return this.#onLink((link) => link.printerList());
  }

  /** Pellora's version, for example "1.0.1.0". */
  version() {
    return this.#onLink((link) => link.request(VERSION_REQUEST));
  }

  /** Closes the connection, or stops reconnecting; calls still waiting are rejected. Resolves once closed. */
  close() {
    if (this.#closedByCall || this.#state === 'closed') return this.#link?.close() ?? Promise.resolve();
    this.#closedByCall = true;
    const wasConnecting = this.#state === 'connecting';
    this.#state = 'closed';
    clearTimeout(this.#pauseTimer);
    this.#endPause?.();
    this.#attempt?.close();
    if (wasConnecting) {
      this.#announceClose(NORMAL_CLOSE_CODE, '', closedError(), false);
      return Promise.resolve();
    }
    return this.#link.close();
  }

  printRaw(target, data, options) {
    return this.#onLink(async (link) => {
      const [outcome] = await link.inTurn(async () => {
        const bytes = await readBytes(data, 'The raw print data', { text: true });
        return { message: jobMessage(target, rawPrintData(bytes, options?.copies)), members: 1 };
      });
      return outcome;
    });
  }

  printFiles(target, files) {
    return this.#onLink(async (link) => {
      const [outcome] = await link.inTurn(async () => ({
        message: jobMessage(target, await filesPrintData(files)),
        members: 1,
      }));
      return outcome;
    });
  }

  printGroup(jobs) {
    return this.#onLink((link) =>
      link.inTurn(async () => {
        if (!Array.isArray(jobs) || jobs.length === 0) {
          throw new TypeError('printGroup needs an array of at least one job.');
        }
        const members = [];
        for (const [index, job] of jobs.entries()) members.push(await groupMember(job, index));
        return { message: groupMessage(members), members: members.length };
      }),
    );
  }

  // A call goes out on the connection open when it is made, or rejects at
  // once: nothing waits for a reconnection, which could come too late for
  // the person who asked for the print.
  #onLink(use) {
    if (this.#state === 'open') return use(this.#link);
    if (this.#closedByCall) return Promise.reject(closedError());
    const why = this.#lastError ? ` (${this.#lastError.message})` : '';
    const message =
      this.#state === 'connecting'
        ? `Pellora is not connected: the connection was lost and is being opened again${why}.`
        : `Pellora is not connected: the connection ended${why}.`;
    return Promise.reject(new PelloraError(message, 'connection-lost', { cause: this.#lastError ?? undefined }));
  }

  // One attempt on each address in turn: the next one at once when a
  // connection does not open. Any other failure (a blocked site, a refusal of
  // job outcomes) comes from a Pellora, so ends the round.
  async #connectRound() {
    const { urls, Socket } = this.#plan;
    let failure;
    for (const url of urls) {
      try {
        return await this.#attemptOn(Socket, url);
      } catch (error) {
        if (error.code !== 'connect-failed' || this.#closedByCall) throw error;
        failure = error;
      }
    }
    if (urls.length === 1) throw failure;
    throw new PelloraError(
      `Cannot connect to Pellora at any of ${urls.join(', ')}. ` +
        'Is Pellora running, and does this browser trust its certificate?',
      'connect-failed',
      { cause: failure },
    );
  }

  async #attemptOn(Socket, url) {
    let socket;
    try {
      socket = new Socket(url);
    } catch (error) {
      throw new PelloraError(`Cannot connect to Pellora at ${url}: ${error.message}`, 'connect-failed', { cause: error });
    }
    const link = new Link(socket, url, {
      onJob: (outcome) => this.dispatchEvent(pelloraEvent('job', outcome)),
      onPrinter: (event) => this.dispatchEvent(pelloraEvent('printer', event)),
      onEnd: (ending) => this.#lost(link, ending),
    });
    this.#attempt = link;
    try {
      return await link.ready;
    } finally {
      this.#attempt = null;
    }
  }

  #adopt(link) {
    this.#link = link;
    this.#state = 'open';
    this.#lastError = null;
    this.dispatchEvent(pelloraEvent('open', { url: link.url }));
  }

  // The open connection ended: by close(), by a block, or unexpectedly.
  #lost(link, { code, reason, error }) {
    if (link !== this.#link) return;
    this.#lastError = error;
    const again = this.#plan.reconnect && !this.#closedByCall && !(error instanceof PelloraBlockedError);
    this.#state = again ? 'connecting' : 'closed';
    this.#announceClose(code, reason, error, again);
    if (again) this.#reconnect();
  }

  #announceClose(code, reason, error, reconnect) {
    this.dispatchEvent(pelloraEvent('close', { code, reason, reconnect, error }));
  }

  // Rounds of attempts with a growing pause before each, until Pellora
  // accepts job outcomes again, blocks the site or close() is called. Only
  // then do calls go out again, so that the program hears "job_events" before
  // any job.
  async #reconnect() {
    const { backoff } = this.#plan;
    let delay = backoff.initial;
    for (;;) {
      await this.#pause(delay);
      if (this.#closedByCall) return;
      delay = Math.min(delay * 2, backoff.max);
      let link;
      try {
        link = await this.#connectRound();
      } catch (error) {
        if (this.#closedByCall) return;
        if (error instanceof PelloraBlockedError) {
          this.#lastError = error;
          this.#state = 'closed';
          this.#announceClose(BLOCKED_CLOSE_CODE, '', error, false);
          return;
        }
        continue;
      }
      if (this.#closedByCall) {
        link.close();
        return;
      }
      this.#adopt(link);
      return;
    }
  }

  #pause(milliseconds) {
    return new Promise((resolve) => {
      if (this.#closedByCall) {
        resolve();
        return;
      }
      this.#endPause = resolve;
      this.#pauseTimer = setTimeout(resolve, milliseconds);
    });
  }
}

function closedError() {
  return new PelloraError('The connection to Pellora was closed.', 'closed');
}

// One WebSocket connection and what is in flight on it. Job numbers and the
// choice of printer request hold for one connection only; a reconnection
// makes a new Link.
class Link {
  #socket;
  #hooks;
  #opened = false;
  #accepted = false;
  #closing = false;
  #failure = null;
  #ended;
  // Text requests waiting for their replies, oldest first. Each remembers how
  // many binary messages had been sent before it: Pellora handles a
  // connection's messages one after another, so a reply comes after every
  // outcome of the messages sent before its request.
  #requests = [];
  // Print calls waiting for their outcomes, by the number of their message.
  #jobs = new Map();
  #sentMessages = 0;
  #lastTurn = Promise.resolve();
  // Set once this Pellora has answered "get_printers_json" as an unknown
  // request: it only lists names.
  #namesOnly = false;

  constructor(socket, url, hooks) {
    this.#socket = socket;
    this.url = url;
    this.#hooks = hooks;
    socket.binaryType = 'arraybuffer';
    let ended;
    this.#ended = new Promise((resolve) => (ended = resolve));
    this.ready = new Promise((resolve, reject) => {
      socket.addEventListener('open', () => {
        this.#opened = true;
        this.request(JOB_EVENTS_REQUEST).then((reply) => {
          if (reply === ACCEPTED_REPLY) {
            this.#accepted = true;
            resolve(this);
            return;
          }
          reject(
            new PelloraError(
              `Pellora answered "${reply}" instead of "${ACCEPTED_REPLY}" when asked for job outcomes.`,
              'unexpected-reply',
            ),
          );
          this.close();
        }, (error) => {
          reject(error);
          this.close(); // a Pellora that refuses job outcomes is of no use
        });
      });
      const end = (event) => {
        if (this.#failure) return;
        const error = this.#closeError(event);
        this.#fail(error);
        reject(error); // no effect once connected
        ended();
        if (this.#accepted) this.#hooks.onEnd({ code: event.code, reason: event.reason ?? '', error });
      };
      socket.addEventListener('close', end);
      // Some WebSocket classes (Node's, for one) end a connection that never
      // opened with an error and no close event.
      socket.addEventListener('error', () => {
        if (!this.#opened) end({ code: ABNORMAL_CLOSE_CODE, reason: '' });
      });
    });
    socket.addEventListener('message', (event) => this.#receive(event.data));
  }

  close() {
    if (!this.#closing && !this.#failure) {
      this.#closing = true;
      this.#socket.close(NORMAL_CLOSE_CODE);
    }
    return this.#ended;
  }

  request(text) {
    return this.inTurn(() => ({ text }));
  }

  async printerList() {
    if (!this.#namesOnly) {
      const reply = await this.request(PRINTER_LIST_REQUEST);
      if (reply !== ACCEPTED_REPLY) return parsePrinterList(reply);
      this.#namesOnly = true;
    }
    // An older Pellora: names only, the default one first when there is one.
    const names = await this.request(PRINTER_NAMES_REQUEST);
    if (names === '') return [];
    return names.split(PRINTER_SEPARATOR).map((name, index) => ({ name, default: index === 0 }));
  }

  // Messages go out in the order of the calls, although reading a Blob or
  // building an archive takes a while: each call prepares its message after
  // the call before it has sent its own. Resolves with the reply or the
  // outcomes.
  inTurn(prepare) {
    const sent = this.#lastTurn.then(async () => {
      const { text, message, members } = await prepare();
      this.#send(text ?? message);
      // In an object, so that this turn ends without waiting for the answer.
      return {
        answer: new Promise((resolve, reject) => {
          if (text !== undefined) {
            this.#requests.push({ resolve, reject, sentAfter: this.#sentMessages });
            return;
          }
          const seq = ++this.#sentMessages;
          this.#jobs.set(seq, { outcomes: new Array(members).fill(null), missing: members, resolve, reject });
        }),
      };
    });
    this.#lastTurn = sent.catch(() => {});
    return sent.then(({ answer }) => answer);
  }

  #send(data) {
    if (this.#failure) throw this.#failure;
    if (this.#closing) throw closedError();
    this.#socket.send(data);
  }

  #receive(data) {
    if (typeof data !== 'string') return; // Pellora sends text only
    const object = parseObject(data);
    if (object?.event === 'printer') {
      this.#hooks.onPrinter(object);
      return;
    }
    // Outcomes of messages sent after the oldest waiting request come after
    // its reply, and each job's outcomes come once: text that looks like
    // another outcome is that reply.
    const oldest = this.#requests[0];
    const event = jobOutcome(object, oldest ? oldest.sentAfter : this.#sentMessages);
    if (event && (!oldest || this.#awaits(event))) {
      this.#settleJobsUpTo(event.seq - 1);
      this.#recordOutcome(event);
      this.#hooks.onJob(event);
      return;
    }
    const request = this.#requests.shift();
    if (!request) return; // nothing was asked: not a reply
    this.#settleJobsUpTo(request.sentAfter);
    if (data.startsWith(ERROR_REPLY_PREFIX)) {
      request.reject(new PelloraError(data.slice(ERROR_REPLY_PREFIX.length), 'server-error'));
    } else {
      request.resolve(data);
    }
  }

  #awaits({ seq, member }) {
    const job = this.#jobs.get(seq);
    return job !== undefined && member < job.outcomes.length && job.outcomes[member] === null;
  }

  #recordOutcome(outcome) {
    const job = this.#jobs.get(outcome.seq);
    if (!job || outcome.member >= job.outcomes.length || job.outcomes[outcome.member]) return;
    job.outcomes[outcome.member] = outcome;
    if (--job.missing === 0) {
      this.#jobs.delete(outcome.seq);
      job.resolve(job.outcomes);
    }
  }

  // Pellora is done with the messages up to lastSeq. A print call still
  // waiting for one of them lost an outcome, as with a Pellora version that
  // does not report outcomes.
  #settleJobsUpTo(lastSeq) {
    for (const [seq, job] of this.#jobs) {
      if (seq > lastSeq) break; // in sending order
      this.#jobs.delete(seq);
      job.reject(
        new PelloraError(
          'Pellora sent no outcome for this job (does this Pellora version report job outcomes?); it may have printed.',
          'no-outcome',
        ),
      );
    }
  }

  #closeError(event) {
    if (event.code === BLOCKED_CLOSE_CODE) return new PelloraBlockedError();
    if (this.#closing) return closedError();
    const detail = `close code ${event.code}${event.reason ? `: ${event.reason}` : ''}`;
    if (!this.#opened) {
      return new PelloraError(
        `Cannot connect to Pellora at ${this.url} (${detail}). ` +
          'Is Pellora running, and does this browser trust its certificate?',
        'connect-failed',
      );
    }
    return new PelloraError(`The connection to Pellora was lost (${detail}).`, 'connection-lost');
  }

  #fail(error) {
    this.#failure = error;
    for (const request of this.#requests) request.reject(error);
    this.#requests = [];
    const jobError =
      error.code === 'connection-lost'
        ? new PelloraError(`${error.message} The job may or may not have printed.`, error.code, { cause: error })
        : error;
    for (const job of this.#jobs.values()) job.reject(jobError);
    this.#jobs.clear();
  }
}

// The JSON object of a text message, or null for plain text (a reply).
function parseObject(text) {
  if (!text.startsWith('{')) return null;
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// A job outcome that Pellora sends for message number seq, up to lastSeq, or
// null for anything else. An older Pellora sends no reason.
function jobOutcome(event, lastSeq) {
  if (event === null || event.event !== 'job') return null;
  const { seq, member, status } = event;
  if (!Number.isInteger(seq) || seq < 1 || seq > lastSeq) return null;
  if (!Number.isInteger(member) || member < 0 || typeof status !== 'string') return null;
  return {
    status,
    reason: typeof event.reason === 'string' ? event.reason : '',
    message: typeof event.message === 'string' ? event.message : '',
    printer: typeof event.printer === 'string' ? event.printer : '',
    seq,
    member,
  };
}

// The reply to "get_printers_json": { printers: [{ name, default }], scheduler }.
function parsePrinterList(reply) {
  const list = parseObject(reply);
  if (list === null || !Array.isArray(list.printers)) {
    throw new PelloraError(`Pellora answered "${reply}" when asked for the printers.`, 'unexpected-reply');
  }
  if (list.scheduler === SCHEDULER_UNAVAILABLE) {
    throw new PelloraError(
      'The printing system (CUPS) does not answer, so Pellora cannot list the printers.',
      'scheduler-unavailable',
    );
  }
  const printers = list.printers
    .filter((printer) => typeof printer?.name === 'string' && printer.name !== '')
    .map((printer) => ({ name: printer.name, default: printer.default === true }));
  return [...printers.filter((printer) => printer.default), ...printers.filter((printer) => !printer.default)];
}

// A member of printGroup: { target, raw, copies } or { target, files }.
async function groupMember(job, index) {
  const what = `Job ${index} of the group`;
  if (job === null || typeof job !== 'object') throw new TypeError(`${what} is not an object.`);
  const hasRaw = job.raw !== undefined;
  const hasFiles = job.files !== undefined;
  if (hasRaw === hasFiles) throw new TypeError(`${what} needs either raw data ("raw") or "files".`);
  const printData = hasRaw
    ? rawPrintData(await readBytes(job.raw, `The raw print data of ${what.toLowerCase()}`, { text: true }), job.copies)
    : await filesPrintData(job.files);
  return { target: job.target, printData };
}

// ---------------------------------------------------------------------------
// Message builders. All numbers are signed 32-bit, least significant byte first.

const JOB_MAGIC = [0x63, 0x70, 0x6a, 0x02]; // "cpj", 2
const GROUP_MAGIC = [0x63, 0x70, 0x6a, 0x67, 0x02]; // "cpjg", 2
const LENGTH_SIZE = 4;

const PRINTER_KIND = { default: 0, printer: 1, network: 4, dialog: 5 };
const TARGET_ITEM_SEPARATOR = '|';
const ITEM_QUOTE = '"';

const encoder = new TextEncoder();

/** The settings block of a job: the printer kind byte and the target text. */
export function targetSettings(target) {
  if (target === null || typeof target !== 'object') throw new TypeError(targetHelp('is not an object'));
  const kinds = Object.keys(target).filter((key) => target[key] !== undefined);
  if (kinds.length !== 1 || !(kinds[0] in PRINTER_KIND)) throw new TypeError(targetHelp('names no single printer'));
  const kind = kinds[0];
  let text = '';
  if (kind === 'default' || kind === 'dialog') {
    if (target[kind] !== true) throw new TypeError(targetHelp(`has "${kind}" other than true`));
  } else if (kind === 'printer') {
    if (typeof target.printer !== 'string' || target.printer === '') {
      throw new TypeError(targetHelp('has a printer name that is not a non-empty text'));
    }
    // Compared byte for byte with the names that printers() gives.
    text = target.printer;
  } else {
    text = networkTargetText(target.network);
  }
  return concatBytes([Uint8Array.of(PRINTER_KIND[kind]), encoder.encode(text)]);
}

function targetHelp(problem) {
  return (
    `The target ${problem}: use { default: true }, { printer: name }, { dialog: true }, ` +
    '{ network: { host, port } } or { network: { address, port } }.'
  );
}

// "host|address|port" with exactly one of host and address.
function networkTargetText(network) {
  if (network === null || typeof network !== 'object') throw new TypeError(targetHelp('has no network object'));
  const { host, address, port } = network;
  const named = [host, address].filter((value) => value !== undefined);
  if (named.length !== 1 || typeof named[0] !== 'string' || named[0] === '') {
    throw new TypeError('A network target needs either "host" or "address" (a non-empty text), not both.');
  }
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    throw new RangeError(`A network target needs a port from 1 to 65535, not ${String(port)}.`);
  }
  return [host ?? '', address ?? '', String(port)].map(targetItem).join(TARGET_ITEM_SEPARATOR);
}

// An item in double quotes (inner quotes doubled) when it holds the separator
// or starts with a quote; otherwise as it is.
function targetItem(text) {
  if (!text.includes(TARGET_ITEM_SEPARATOR) && !text.startsWith(ITEM_QUOTE)) return text;
  return ITEM_QUOTE + text.replaceAll(ITEM_QUOTE, ITEM_QUOTE + ITEM_QUOTE) + ITEM_QUOTE;
}

const COPIES_PREFIX = 'PCC=';
const COPIES_SEPARATOR = '|';

/**
 * Raw print data: "PCC=", the copies and "|", then the commands. The prefix
 * is always written, so that commands starting with "PCC=" or with the bytes
 * of a zip archive still print as they are.
 */
export function rawPrintData(commands, copies = 1) {
  const prefix = encoder.encode(`${COPIES_PREFIX}${checkCopies(copies, 'The number of copies')}${COPIES_SEPARATOR}`);
  return concatBytes([prefix, commands]);
}

/** A job message: magic, print data length A, body length B, print data, settings. */
export function jobMessage(target, printData) {
  return concatBytes([Uint8Array.from(JOB_MAGIC), ...memberParts(target, printData)]);
}

/** A group message: magic, member count, then each job without its magic. */
export function groupMessage(jobs) {
  const parts = [Uint8Array.from(GROUP_MAGIC), int32Bytes(jobs.length)];
  for (const { target, printData } of jobs) parts.push(...memberParts(target, printData));
  return concatBytes(parts);
}

function memberParts(target, printData) {
  const settings = targetSettings(target);
  const bodyLength = printData.length + settings.length;
  if (bodyLength > INT32_MAX) {
    throw new RangeError(`A job of ${bodyLength} bytes is too large: a job carries at most ${INT32_MAX} bytes.`);
  }
  return [int32Bytes(printData.length), int32Bytes(bodyLength), printData, settings];
}

function int32Bytes(value) {
  const bytes = new Uint8Array(LENGTH_SIZE);
  new DataView(bytes.buffer).setInt32(0, value, true);
  return bytes;
}

// ---------------------------------------------------------------------------
// Files: a zip archive whose entry names carry the order, the copies and, for
// pictures, the placement.

const NAME_FIELD_SEPARATOR = ',';
// Longest file name the desktop can store an entry under (bytes of UTF-8).
const MAX_ENTRY_NAME_BYTES = 255;
const PICTURE_EXTENSIONS = ['.bmp', '.xpm', '.ico', '.jpg', '.jpeg', '.png', '.pnm', '.pbm', '.pgm', '.ppm'];
// Placement options in a picture's name: edges in inches and the orientation.
const PLACEMENT_TAGS = { left: 'PX=', top: 'PY=', right: 'PW=', bottom: 'PH=', landscape: 'PO=' };
const LANDSCAPE = 'L';
const PORTRAIT = 'P';

/** The print data of printFiles: the archive of the files with their entry names. */
export async function filesPrintData(files) {
  if (!Array.isArray(files) || files.length === 0) {
    throw new TypeError('printFiles needs an array of at least one file.');
  }
  const entries = [];
  const names = new Set();
  for (const [index, file] of files.entries()) {
    if (file === null || typeof file !== 'object') throw new TypeError(`File ${index} is not an object.`);
    const name = fileEntryName(file, index + 1);
    if (names.has(name)) throw new TypeError(`Two files have the same order, copies and name: "${name}".`);
    names.add(name);
    entries.push({ name, data: await readBytes(file.data, `The data of "${file.name}"`) });
  }
  return zipArchive(entries);
}

/**
 * The entry name "order,copies,name" of a file; a picture's placement goes
 * before its extension, as in "2,1,logo PX=1 PY=1 PW=3 PH=2.png". The order
 * defaults to the given position.
 */
export function fileEntryName(file, position) {
  const { name } = file;
  if (typeof name !== 'string' || name === '') throw new TypeError('Every file needs a name (a non-empty text).');
  if (name.includes('/') || name.includes('\0')) {
    throw new TypeError(`The file name "${name}" contains "/" or a NUL character.`);
  }
  const order = file.order ?? position;
  if (!Number.isInteger(order) || order < INT32_MIN || order > INT32_MAX) {
    throw new RangeError(`The order of "${name}" must be a whole number from ${INT32_MIN} to ${INT32_MAX}.`);
  }
  const copies = checkCopies(file.copies ?? 1, `The number of copies of "${name}"`);

  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot);
  let fileName = name;
  if (PICTURE_EXTENSIONS.includes(extension.toLowerCase())) {
    for (const tag of Object.values(PLACEMENT_TAGS)) {
      if (name.includes(tag)) {
        throw new TypeError(
          `The picture name "${name}" contains "${tag}", which Pellora would read as a placement; ` +
            'rename the file and give the placement as an option.',
        );
      }
    }
    const options = placementOptions(file.placement, name);
    if (options) fileName = `${name.slice(0, dot)} ${options}${extension}`;
  } else if (file.placement !== undefined) {
    throw new TypeError(`"${name}" is not a picture (${PICTURE_EXTENSIONS.join(' ')}): it cannot have a placement.`);
  }

  const entryName = [order, copies, fileName].join(NAME_FIELD_SEPARATOR);
  if (encoder.encode(entryName).length > MAX_ENTRY_NAME_BYTES) {
    throw new RangeError(`The entry name "${entryName}" is longer than ${MAX_ENTRY_NAME_BYTES} bytes.`);
  }
  return entryName;
}

// "PX=1 PY=1 PW=3 PH=2 PO=L": right and bottom are edges, not a width and
// height; without them Pellora fits the picture to the page.
function placementOptions(placement, name) {
  if (placement === undefined) return '';
  if (placement === null || typeof placement !== 'object') {
    throw new TypeError(`The placement of "${name}" is not an object.`);
  }
  const { left, top, right, bottom, landscape } = placement;
  const options = [];
  const edges = { left, top, right, bottom };
  const given = Object.keys(edges).filter((edge) => edges[edge] !== undefined);
  if (given.length > 0) {
    if (right === undefined || bottom === undefined) {
      throw new TypeError(
        `The placement of "${name}" needs both "right" and "bottom" (edges in inches from the top left corner).`,
      );
    }
    for (const edge of given) options.push(PLACEMENT_TAGS[edge] + inches(edges[edge], `The ${edge} edge of "${name}"`));
    if (!(right > (left ?? 0)) || !(bottom > (top ?? 0))) {
      throw new RangeError(
        `The placement of "${name}" has its right or bottom edge not beyond its left or top edge ` +
          '(right and bottom are edges, not a width and height).',
      );
    }
  }
  if (landscape !== undefined) {
    if (typeof landscape !== 'boolean') throw new TypeError(`"landscape" of "${name}" must be true or false.`);
    options.push(PLACEMENT_TAGS.landscape + (landscape ? LANDSCAPE : PORTRAIT));
  }
  return options.join(' ');
}

// Inches as Pellora reads them: digits and at most one ".", never an exponent.
function inches(value, what) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value >= 1e21) {
    throw new RangeError(`${what} must be a number of inches from 0 up, not ${String(value)}.`);
  }
  const text = String(value);
  if (!text.includes('e')) return text;
  // Below a millionth of an inch JavaScript would write an exponent.
  return value.toFixed(20).replace(/0+$/, '');
}

function checkCopies(copies, what) {
  if (!Number.isInteger(copies) || copies < 1 || copies > INT32_MAX) {
    throw new RangeError(`${what} must be a whole number from 1 to ${INT32_MAX}, not ${String(copies)}.`);
  }
  return copies;
}

// The bytes of an ArrayBuffer, a typed array or a Blob; raw commands may also
// be text, sent as UTF-8. File data may not: a binary string (from atob, say)
// would be mangled.
async function readBytes(data, what, { text = false } = {}) {
  if (typeof data === 'string' && text) return encoder.encode(data);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof Blob !== 'undefined' && data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  throw new TypeError(`${what} must be ${text ? 'a string, ' : ''}a Blob, an ArrayBuffer or a Uint8Array.`);
}

// ---------------------------------------------------------------------------
// Zip archive: stored (uncompressed) entries with their CRC-32, no zip64.

const LOCAL_HEADER_SIGNATURE = 0x04034b50;
const CENTRAL_HEADER_SIGNATURE = 0x02014b50;
const END_SIGNATURE = 0x06054b50;
const LOCAL_HEADER_SIZE = 30;
const CENTRAL_HEADER_SIZE = 46;
const END_SIZE = 22;
const VERSION_NEEDED = 10; // 1.0: stored entries
const VERSION_MADE_BY = (3 << 8) | 20; // Unix, 2.0: the attributes are a file mode
const UTF8_NAME_FLAG = 0x0800;
const STORED = 0;
// A regular file readable by all, as a Unix mode in the upper 16 bits.
const REGULAR_FILE_ATTRIBUTES = 0o100644 * 0x10000;
const MAX_ENTRIES = 0xffff;
const MAX_ZIP_SIZE = 0xffffffff;

/**
 * A zip archive of entries { name, data } (data a Uint8Array), each stored
 * as it is. Names are UTF-8, flagged as such when they are not ASCII.
 */
export function zipArchive(entries, modified = new Date()) {
  if (entries.length > MAX_ENTRIES) throw new RangeError(`An archive holds at most ${MAX_ENTRIES} files.`);
  const { time, date } = dosDateTime(modified);
  const parts = [];
  const directory = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = encoder.encode(name);
    const flags = /^[\x20-\x7e]*$/.test(name) ? 0 : UTF8_NAME_FLAG;
    const crc = crc32(data);

    const local = new Uint8Array(LOCAL_HEADER_SIZE + nameBytes.length);
    const l = new DataView(local.buffer);
    l.setUint32(0, LOCAL_HEADER_SIGNATURE, true);
    l.setUint16(4, VERSION_NEEDED, true);
    l.setUint16(6, flags, true);
    l.setUint16(8, STORED, true);
    l.setUint16(10, time, true);
    l.setUint16(12, date, true);
    l.setUint32(14, crc, true);
    l.setUint32(18, data.length, true); // compressed size
    l.setUint32(22, data.length, true); // size
    l.setUint16(26, nameBytes.length, true);
    l.setUint16(28, 0, true); // no extra field
    local.set(nameBytes, LOCAL_HEADER_SIZE);

    const central = new Uint8Array(CENTRAL_HEADER_SIZE + nameBytes.length);
    const c = new DataView(central.buffer);
    c.setUint32(0, CENTRAL_HEADER_SIGNATURE, true);
    c.setUint16(4, VERSION_MADE_BY, true);
    c.setUint16(6, VERSION_NEEDED, true);
    c.setUint16(8, flags, true);
    c.setUint16(10, STORED, true);
    c.setUint16(12, time, true);
    c.setUint16(14, date, true);
    c.setUint32(16, crc, true);
    c.setUint32(20, data.length, true);
    c.setUint32(24, data.length, true);
    c.setUint16(28, nameBytes.length, true);
    // Extra field, comment, disk number and internal attributes: all 0.
    c.setUint32(38, REGULAR_FILE_ATTRIBUTES, true);
    c.setUint32(42, offset, true);
    central.set(nameBytes, CENTRAL_HEADER_SIZE);

    parts.push(local, data);
    directory.push(central);
    offset += local.length + data.length;
    if (offset > MAX_ZIP_SIZE) throw new RangeError('The files are too large for one archive (4 GiB at most).');
  }
  const directorySize = directory.reduce((size, part) => size + part.length, 0);
  if (offset + directorySize > MAX_ZIP_SIZE) {
    throw new RangeError('The files are too large for one archive (4 GiB at most).');
  }
  const end = new Uint8Array(END_SIZE);
  const e = new DataView(end.buffer);
  e.setUint32(0, END_SIGNATURE, true);
  // Disk numbers 0.
  e.setUint16(8, entries.length, true);
  e.setUint16(10, entries.length, true);
  e.setUint32(12, directorySize, true);
  e.setUint32(16, offset, true);
  // No comment.
  return concatBytes([...parts, ...directory, end]);
}

// Local time in the two 16-bit MS-DOS fields; zip cannot tell years before 1980.
function dosDateTime(moment) {
  const year = moment.getFullYear();
  if (year < 1980) return { time: 0, date: (1 << 5) | 1 };
  return {
    time: (moment.getHours() << 11) | (moment.getMinutes() << 5) | (moment.getSeconds() >> 1),
    date: ((Math.min(year, 2107) - 1980) << 9) | ((moment.getMonth() + 1) << 5) | moment.getDate(),
  };
}

let crcTable = null;

/** The CRC-32 of zip (polynomial 0xEDB88320). */
export function crc32(bytes) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c;
    }
  }
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function concatBytes(parts) {
  const size = parts.reduce((total, part) => total + part.length, 0);
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const part of parts) {
    bytes.set(part, offset);
    offset += part.length;
  }
  return bytes;
}
