// The page a web developer would write: it talks to Pellora over
// wss://localhost:20443 the way README.md shows. The suite drives it through
// window.pellora (Chromium) or lets it report by itself (?report, Firefox).
'use strict';

// As in README.md: raw commands for an installed printer, with copies.
function buildRawJob(printerName, commands, copies) {
  const encoder = new TextEncoder();
  const data = encoder.encode(`PCC=${copies}|${commands}`);
  const target = encoder.encode(printerName);
  const settings = new Uint8Array([1, ...target]); // kind 1: installed printer
  const job = new Uint8Array(12 + data.length + settings.length);
  const view = new DataView(job.buffer);
  job.set([0x63, 0x70, 0x6a, 0x02]); // "cpj", 2
  view.setInt32(4, data.length, true);
  view.setInt32(8, data.length + settings.length, true);
  job.set(data, 12);
  job.set(settings, 12 + data.length);
  return job;
}

// The same layout for any print data (raw bytes or a zip of files).
function buildJob(printerName, data) {
  const target = new TextEncoder().encode(printerName);
  const settings = new Uint8Array([1, ...target]);
  const job = new Uint8Array(12 + data.length + settings.length);
  const view = new DataView(job.buffer);
  job.set([0x63, 0x70, 0x6a, 0x02]);
  view.setInt32(4, data.length, true);
  view.setInt32(8, data.length + settings.length, true);
  job.set(data, 12);
  job.set(settings, 12 + data.length);
  return job;
}

const pellora = {
  socket: null,
  closeCode: null,
  closed: null, // resolves with the close code
  replies: [],
  waiting: [],

  // Resolves once open; rejects with the close code when the socket closes
  // first (403 for a blocked site, 1006 for an untrusted certificate).
  connect() {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket('wss://localhost:20443');
      socket.binaryType = 'arraybuffer';
      this.socket = socket;
      socket.onopen = () => resolve('open');
      socket.onmessage = (event) => {
        const next = this.waiting.shift();
        if (next) next(event.data);
        else this.replies.push(event.data);
      };
      this.closed = new Promise((closed) => {
        socket.onclose = (event) => {
          this.closeCode = event.code;
          closed(event.code);
          reject(new Error(`closed with code ${event.code}`));
        };
      });
    });
  },

  // Sends a text request and resolves with its reply.
  request(text) {
    const reply = new Promise((resolve) => {
      if (this.replies.length > 0) resolve(this.replies.shift());
      else this.waiting.push(resolve);
    });
    this.socket.send(text);
    return reply;
  },

  async printers() {
    const reply = await this.request('get_printers');
    return reply === '' ? [] : reply.split('|');
  },

  sendRawJob(printerName, commands, copies) {
    this.socket.send(buildRawJob(printerName, commands, copies));
  },

  // `base64` carries arbitrary bytes from the suite into the page.
  sendJobBytes(printerName, base64) {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    this.socket.send(buildJob(printerName, data));
  },

  async sendZipFrom(printerName, url) {
    const data = new Uint8Array(await (await fetch(url)).arrayBuffer());
    this.socket.send(buildJob(printerName, data));
  },

  close() {
    if (this.socket) this.socket.close();
  },
};
window.pellora = pellora;

// Without a driver (Firefox here) the page runs by itself and posts what it saw.
async function reportByItself() {
  const result = {};
  try {
    await pellora.connect();
    result.printers = await pellora.printers();
  } catch (error) {
    result.error = error.message;
    result.closeCode = pellora.closeCode;
  }
  pellora.close();
  document.getElementById('status').textContent = JSON.stringify(result);
  await fetch('/report', { method: 'POST', body: JSON.stringify(result) });
}

window.addEventListener('load', () => {
  document.getElementById('status').textContent = 'ready';
  if (new URLSearchParams(location.search).has('report')) reportByItself();
});
