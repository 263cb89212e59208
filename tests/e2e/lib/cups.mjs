// A CUPS scheduler of the suite's own, listening only on a unix socket, with
// raw queues whose devices are capture listeners on loopback: every printed
// byte ends up in memory here, and the machine's printers are never touched.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Program, run, waitFor } from './processes.mjs';

const CUPSD = '/usr/sbin/cupsd';
const LPADMIN = '/usr/sbin/lpadmin';
const LPSTAT = '/usr/bin/lpstat';
const CUPS_LIBRARY = '/usr/lib/cups';

// Collects what a print device receives, one buffer per connection.
export class CaptureListener {
  constructor() {
    this.jobs = [];
    this.server = net.createServer((socket) => {
      const chunks = [];
      socket.on('data', (chunk) => chunks.push(chunk));
      socket.on('close', () => this.jobs.push(Buffer.concat(chunks)));
      socket.on('error', () => {});
    });
  }

  async listen() {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
  }

  async waitForJobs(count, timeoutMs = 20000) {
    await waitFor(`${count} print job(s) at the device`, () => this.jobs.length >= count, { timeoutMs });
    return this.jobs.slice(0, count);
  }

  close() {
    this.server.close();
  }
}

export class PrivateCupsd {
  // `baseDir` must lie below a directory the `lp` user can enter: the
  // backends run as `lp`.
  constructor(baseDir, logDir) {
    this.dir = baseDir;
    this.logDir = logDir;
    this.socket = path.join(baseDir, 'cups.sock');
    this.captures = new Map();
  }

  // The environment every CUPS client (lpr, lpstat, libcups, Qt) needs.
  clientEnv(env) {
    const result = { ...env, CUPS_SERVER: this.socket };
    delete result.LPDEST;
    delete result.PRINTER;
    return result;
  }

  async start() {
    const d = this.dir;
    fs.mkdirSync(d, { recursive: true, mode: 0o755 });
    fs.chmodSync(d, 0o755);
    for (const sub of ['spool', 'tmp', 'cache', 'state', 'log', 'bin']) {
      fs.mkdirSync(path.join(d, sub));
    }
    for (const entry of fs.readdirSync(CUPS_LIBRARY)) {
      fs.symlinkSync(path.join(CUPS_LIBRARY, entry), path.join(d, 'bin', entry));
    }
    // A failing device aborts the job rather than stopping the queue.
    fs.writeFileSync(
      path.join(d, 'cupsd.conf'),
      `Listen ${this.socket}
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
`,
    );
    const files = {
      ServerRoot: d,
      RequestRoot: path.join(d, 'spool'),
      TempDir: path.join(d, 'tmp'),
      CacheDir: path.join(d, 'cache'),
      StateDir: path.join(d, 'state'),
      ServerBin: path.join(d, 'bin'),
      AccessLog: path.join(d, 'log/access_log'),
      ErrorLog: path.join(d, 'log/error_log'),
      PageLog: path.join(d, 'log/page_log'),
      Printcap: path.join(d, 'printcap'),
    };
    fs.writeFileSync(
      path.join(d, 'cups-files.conf'),
      Object.entries(files)
        .map(([key, value]) => `${key} ${value}\n`)
        .join('') + 'FileDevice Yes\n',
    );
    await this.launch();
  }

  // Starts the scheduler on the configuration start() wrote; the queues are
  // those it saved.
  async launch() {
    const d = this.dir;
    this.program = new Program(
      'cupsd',
      CUPSD,
      ['-f', '-c', path.join(d, 'cupsd.conf'), '-s', path.join(d, 'cups-files.conf')],
      { logDir: this.logDir },
    );
    await waitFor(
      'the private cupsd to answer',
      async () => {
        if (this.program.exited) throw new Error(`cupsd ended at start-up:\n${this.errorLog()}`);
        const status = await run(LPSTAT, ['-r'], { env: this.clientEnv(process.env), check: false });
        return status.stdout.includes('scheduler is running');
      },
      { timeoutMs: 15000 },
    );
  }

  // A raw queue (no driver: jobs reach the device unfiltered) printing to a
  // new capture listener.
  async addCaptureQueue(name) {
    const capture = new CaptureListener();
    await capture.listen();
    // contimeout: give up on a dead device after two seconds.
    await this.lpadmin(['-p', name, '-E', '-v', `socket://127.0.0.1:${capture.port}/?contimeout=2`,
      '-o', 'printer-error-policy=abort-job']);
    this.captures.set(name, capture);
    return capture;
  }

  async setDefault(name) {
    await this.lpadmin(['-d', name]);
  }

  async lpadmin(args) {
    await run(LPADMIN, args, { env: this.clientEnv(process.env) });
  }

  // The scheduler's own view: its default destination and every queue.
  async destinations() {
    const env = this.clientEnv(process.env);
    const all = (await run(LPSTAT, ['-e'], { env })).stdout.split('\n').filter(Boolean);
    const defaultLine = (await run(LPSTAT, ['-d'], { env, check: false })).stdout;
    const match = /system default destination: (\S+)/.exec(defaultLine);
    return { all, defaultName: match ? match[1] : null };
  }

  errorLog() {
    try {
      return fs.readFileSync(path.join(this.dir, 'log/error_log'), 'utf8');
    } catch {
      return '';
    }
  }

  // Ends the scheduler alone, as when the printing service goes down; the
  // capture listeners stay, and launch() brings it back with its queues.
  async stopScheduler() {
    await this.program.stop();
  }

  async stop() {
    for (const capture of this.captures.values()) capture.close();
    if (this.program) await this.program.stop();
  }
}
