// A WebSocket class for ws:// on loopback that behaves as a browser's does
// where Node's differs: the close code of the server's close frame reaches
// the page as it is, 403 included (Node's turns it into 1006), and a
// connection that never opens ends with an error and then a close event.
// Handed to connect({ WebSocket }) to play a browser against the scripted
// Pellora.
import crypto from 'node:crypto';
import net from 'node:net';

import { OPCODE, parseFrame } from './scriptedPellora.mjs';

const CONNECTING = 0;
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;
const ABNORMAL_CLOSURE = 1006;

export class LoopbackWebSocket extends EventTarget {
  binaryType = 'blob';
  readyState = CONNECTING;
  #socket;
  #buffer = Buffer.alloc(0);
  #closeCode = ABNORMAL_CLOSURE;
  #closeReason = '';

  constructor(url) {
    super();
    const address = new URL(url);
    if (address.protocol !== 'ws:') throw new SyntaxError(`${url} is not a ws:// URL`);
    this.#socket = net.connect({ host: address.hostname, port: Number(address.port) });
    this.#socket.on('connect', () => {
      this.#socket.write(
        `GET ${address.pathname} HTTP/1.1\r\nHost: ${address.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    });
    this.#socket.on('data', (chunk) => this.#read(chunk));
    this.#socket.on('error', () => {});
    this.#socket.on('close', () => {
      const opened = this.readyState !== CONNECTING;
      this.readyState = CLOSED;
      if (!opened) this.dispatchEvent(new Event('error'));
      this.dispatchEvent(Object.assign(new Event('close'), { code: this.#closeCode, reason: this.#closeReason }));
    });
  }

  send(data) {
    if (this.readyState !== OPEN) return;
    const text = typeof data === 'string';
    const bytes = text
      ? Buffer.from(data, 'utf8')
      : Buffer.from(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength);
    this.#sendFrame(text ? OPCODE.text : OPCODE.binary, bytes);
  }

  close(code = 1000) {
    if (this.readyState === CONNECTING) {
      this.#socket.destroy();
      return;
    }
    if (this.readyState !== OPEN) return;
    this.readyState = CLOSING;
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(code);
    this.#sendFrame(OPCODE.close, payload);
  }

  #read(chunk) {
    this.#buffer = Buffer.concat([this.#buffer, chunk]);
    if (this.readyState === CONNECTING) {
      const end = this.#buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      const accepted = this.#buffer.subarray(0, end).toString('latin1').startsWith('HTTP/1.1 101');
      this.#buffer = this.#buffer.subarray(end + 4);
      if (!accepted) {
        this.#socket.destroy();
        return;
      }
      this.readyState = OPEN;
      this.dispatchEvent(new Event('open'));
    }
    for (let frame = parseFrame(this.#buffer); frame; frame = parseFrame(this.#buffer)) {
      this.#buffer = this.#buffer.subarray(frame.size);
      // The scripted Pellora sends whole messages, never fragments.
      if (frame.opcode === OPCODE.text || frame.opcode === OPCODE.binary) {
        const data =
          frame.opcode === OPCODE.text ? frame.payload.toString('utf8') : new Uint8Array(frame.payload).buffer;
        if (this.readyState === OPEN) this.dispatchEvent(Object.assign(new Event('message'), { data }));
      } else if (frame.opcode === OPCODE.close) {
        if (frame.payload.length >= 2) this.#closeCode = frame.payload.readUInt16BE(0);
        this.#closeReason = frame.payload.subarray(2).toString('utf8');
        if (this.readyState === OPEN) this.close(this.#closeCode);
        this.#socket.end();
      }
    }
  }

  // Client frames are masked.
  #sendFrame(opcode, payload) {
    const mask = crypto.randomBytes(4);
    const length = payload.length;
    const header = Buffer.alloc(length < 126 ? 2 : length < 0x10000 ? 4 : 10);
    header[0] = 0x80 | opcode;
    if (length < 126) header[1] = 0x80 | length;
    else if (length < 0x10000) {
      header[1] = 0x80 | 126;
      header.writeUInt16BE(length, 2);
    } else {
      header[1] = 0x80 | 127;
      header.writeBigUInt64BE(BigInt(length), 2);
    }
    const masked = Buffer.from(payload);
    for (let i = 0; i < masked.length; i++) masked[i] ^= mask[i & 3];
    this.#socket.write(Buffer.concat([header, mask, masked]));
  }
}
