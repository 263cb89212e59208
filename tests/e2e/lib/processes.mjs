// Child processes of the suite: each in a process group of its own, with its
// output in a log file, so that the suite can end it together with whatever it
// started, and show its log when a step fails.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const started = [];
// How long each wait took, for the log: slow spots show up here first.
export const waitLog = [];

// Polls `condition` (sync or async; a truthy result ends the wait) until it
// holds or `timeoutMs` has passed. Every wait of the suite goes through here.
// A condition that throws ends the wait at once: it saw something that will
// not get better (a program that ended, say).
export async function waitFor(what, condition, { timeoutMs = 10000, intervalMs = 50 } = {}) {
  const begin = Date.now();
  const deadline = begin + timeoutMs;
  for (;;) {
    const result = await condition();
    if (result) {
      waitLog.push(`${Date.now() - begin} ms: ${what}`);
      return result;
    }
    if (Date.now() >= deadline) {
      waitLog.push(`${Date.now() - begin} ms: ${what} (timed out)`);
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// A long-running program. `extraFds` adds pipes after stderr (fd 3, ...).
export class Program {
  constructor(name, command, args, { env = process.env, logDir, extraFds = 0 } = {}) {
    this.name = name;
    this.logPath = path.join(logDir, `${name}.log`);
    const log = fs.openSync(this.logPath, 'a');
    const stdio = ['ignore', log, log, ...Array(extraFds).fill('pipe')];
    // detached: a new session, so the whole group can be signalled.
    this.child = spawn(command, args, { env, stdio, detached: true });
    fs.closeSync(log);
    this.exit = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => resolve({ code, signal }));
      this.child.on('error', (error) => resolve({ code: null, signal: null, error }));
    });
    this.exited = false;
    this.exit.then((result) => {
      this.exited = true;
      this.result = result;
    });
    started.push(this);
  }

  get pid() {
    return this.child.pid;
  }

  log() {
    try {
      return fs.readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  // Waits for the program to end by itself.
  async waitForExit(timeoutMs) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${this.name} did not end within ${timeoutMs} ms`)), timeoutMs);
    });
    try {
      return await Promise.race([this.exit, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  // SIGTERM to the group, then SIGKILL to what is left.
  async stop(graceMs = 3000) {
    if (this.exited || this.child.pid === undefined) return;
    signalGroup(this.child.pid, 'SIGTERM');
    try {
      await this.waitForExit(graceMs);
    } catch {
      // fall through to SIGKILL
    }
    signalGroup(this.child.pid, 'SIGKILL');
    await this.exit;
  }
}

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // the group is gone already
  }
}

// Stops every program still running, newest first.
export async function stopAll() {
  for (const program of started.slice().reverse()) {
    await program.stop(2000);
  }
}

// Runs a short command to its end and returns its output; throws on failure
// unless `check` is false.
export function run(command, args, { env = process.env, timeoutMs = 30000, check = true, encoding = 'utf8' } = {}) {
  return new Promise((resolve, reject) => {
    execFile(
      command,
      args,
      { env, timeout: timeoutMs, killSignal: 'SIGKILL', encoding, maxBuffer: 64 * 1024 * 1024 },
      (error, stdout, stderr) => {
        const code = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
        if (error && check) {
          reject(new Error(`${command} ${args.join(' ')} failed (${error.code ?? error.signal}): ${stderr}${stdout}`));
          return;
        }
        resolve({ code, stdout, stderr });
      },
    );
  });
}
