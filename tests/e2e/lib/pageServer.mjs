// The web sites of the suite: the same test pages served on several ports of
// http://localhost, since Pellora tells sites apart by host and port. Pages
// can post a report back (browsers the suite does not drive), or hold a
// conversation with the suite in steps: a step waits for the suite's reply,
// so the suite can act (kill a program, stop the scheduler) at a known point.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { waitFor } from './processes.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript' };

export class PageServer {
  // Serves the files of `pageDir` by name, and `scripts` (URL path: file) as
  // they are on disk, so a page loads the client module it tests.
  constructor(pageDir, scripts = {}) {
    this.pageDir = pageDir;
    this.scripts = scripts;
    this.files = new Map(); // extra files by URL path: Buffer
    this.reports = [];
    // Steps the pages posted, each with its `reply`; the page waits for it.
    this.steps = [];
    this.servers = [];
  }

  // Listens on a new port; returns the site's origin.
  async addSite() {
    const server = http.createServer((request, response) => this.handle(request, response));
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', resolve);
    });
    this.servers.push(server);
    const { port } = server.address();
    return { port, origin: `http://localhost:${port}`, key: `localhost:${port}` };
  }

  // The file on disk for a URL path, or null.
  pageFile(pathname) {
    if (this.scripts[pathname]) return this.scripts[pathname];
    const name = pathname === '/' ? 'index.html' : pathname.slice(1);
    if (name.includes('/') || !TYPES[path.extname(name)]) return null;
    const file = path.join(this.pageDir, name);
    return fs.existsSync(file) ? file : null;
  }

  handle(request, response) {
    const url = new URL(request.url, 'http://localhost');
    if (request.method === 'POST' && url.pathname === '/report') {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => {
        this.reports.push(JSON.parse(Buffer.concat(chunks).toString('utf8')));
        response.end('thanks');
      });
      return;
    }
    if (request.method === 'POST' && url.pathname === '/step') {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => {
        const step = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        step.reply = (value = {}) => {
          response.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
          response.end(JSON.stringify(value));
        };
        this.steps.push(step);
      });
      return;
    }
    let body = this.files.get(url.pathname);
    let type = 'application/octet-stream';
    const file = body ? null : this.pageFile(url.pathname);
    if (file) {
      body = fs.readFileSync(file);
      type = TYPES[path.extname(file)];
    }
    if (!body) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    response.end(body);
  }

  async waitForReport(timeoutMs) {
    return waitFor('the page to report', () => this.reports.shift(), { timeoutMs });
  }

  // The step of this name that a page posted (with its `reply`). A step
  // "error" (the page failed) ends the wait at once; so does `watch` when it
  // throws, which looks out for what must not happen meanwhile.
  async waitForStep(name, { timeoutMs, watch } = {}) {
    return waitFor(`the page's step "${name}"`, async () => {
      const failure = this.steps.find((step) => step.step === 'error');
      if (failure) throw new Error(`the page failed before "${name}": ${failure.message}`);
      if (watch) await watch();
      const index = this.steps.findIndex((step) => step.step === name);
      return index < 0 ? null : this.steps.splice(index, 1)[0];
    }, { timeoutMs });
  }

  close() {
    for (const server of this.servers) {
      server.closeAllConnections?.();
      server.close();
    }
  }
}
