// A WebSocket server on loopback that plays Pellora's side of a connection as
// a test scripts it: plain ws:// (the client module takes any URL), text and
// binary messages in, text messages and close frames out.
import crypto from 'node:crypto';
import http from 'node:http';

const HANDSHAKE_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
export const OPCODE = { continuation: 0, text: 1, binary: 2, close: 8, ping: 9, pong: 10 };

// One page's connection. Messages arrive through onMessage({ type, data }).
export class ScriptedConnection {
  #socket;
  #buffer = Buffer.alloc(0);
  #fragments = [];
  #fragmentType = null;

  constructor(socket, onMessage) {
    this.#socket = socket;
    this.onMessage = onMessage;
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    socket.on('data', (chunk) => {
      this.#buffer = Buffer.concat([this.#buffer, chunk]);
      this.#readFrames();
    });
    socket.on('error', () => {});
  }

  sendText(text) {
    this.#sendFrame(OPCODE.text, Buffer.from(text, 'utf8'));
  }

  // A close frame with the code, then the end of the connection.
  close(code) {
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(code);
    this.#sendFrame(OPCODE.close, payload);
    this.#socket.end();
  }

  // The connection breaks without a close frame.
  drop() {
    this.#socket.destroy();
  }

  #sendFrame(opcode, payload) {
    let header;
    if (payload.length < 126) {
      header = Buffer.from([0x80 | opcode, payload.length]);
    } else if (payload.length < 0x10000) {
      header = Buffer.alloc(4);
      header.writeUInt16BE(payload.length, 2);
      header[1] = 126;
    } else {
      header = Buffer.alloc(10);
      header.writeBigUInt64BE(BigInt(payload.length), 2);
      header[1] = 127;
    }
    header[0] = 0x80 | opcode;
    if (!this.#socket.destroyed) this.#socket.write(Buffer.concat([header, payload]));
  }

  #readFrames() {
    for (;;) {
      const frame = parseFrame(this.#buffer);
      if (!frame) return;
      this.#buffer = this.#buffer.subarray(frame.size);
      this.#handleFrame(frame);
    }
  }

  #handleFrame({ fin, opcode, payload }) {
    if (opcode === OPCODE.close) {
      if (!this.#socket.destroyed) {
        this.#sendFrame(OPCODE.close, payload.subarray(0, 2));
        this.#socket.end();
      }
      return;
    }
    if (opcode === OPCODE.ping) {
      this.#sendFrame(OPCODE.pong, payload);
      return;
    }
    if (opcode === OPCODE.text || opcode === OPCODE.binary) {
      this.#fragmentType = opcode === OPCODE.text ? 'text' : 'binary';
      this.#fragments = [];
    }
    if (this.#fragmentType === null) return;
    this.#fragments.push(payload);
    if (!fin) return;
    const whole = Buffer.concat(this.#fragments);
    const type = this.#fragmentType;
    this.#fragmentType = null;
    this.onMessage({ type, data: type === 'text' ? whole.toString('utf8') : new Uint8Array(whole) });
  }
}

// A frame (a client's is masked) from the start of the buffer, or null while
// it is incomplete.
export function parseFrame(buffer) {
  if (buffer.length < 2) return null;
  const fin = (buffer[0] & 0x80) !== 0;
  const opcode = buffer[0] & 0x0f;
  let length = buffer[1] & 0x7f;
  let at = 2;
  if (length === 126) {
    if (buffer.length < 4) return null;
    length = buffer.readUInt16BE(2);
    at = 4;
  } else if (length === 127) {
    if (buffer.length < 10) return null;
    length = Number(buffer.readBigUInt64BE(2));
    at = 10;
  }
  const masked = (buffer[1] & 0x80) !== 0;
  const mask = masked ? buffer.subarray(at, at + 4) : null;
  if (masked) at += 4;
  if (buffer.length < at + length) return null;
  const payload = Buffer.from(buffer.subarray(at, at + length));
  if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
  return { fin, opcode, payload, size: at + length };
}

// The server: every new connection is handed to onConnection.
export class ScriptedPellora {
  #server;
  #sockets = new Set();

  // port: 0 for any free one, or the port of a server stopped before, to
  // play a Pellora that comes back.
  static async start(onConnection, { port = 0 } = {}) {
    const pellora = new ScriptedPellora();
    pellora.#server = http.createServer((request, response) => response.writeHead(426).end());
    pellora.#server.on('upgrade', (request, socket) => {
      pellora.#sockets.add(socket);
      socket.once('close', () => pellora.#sockets.delete(socket));
      const accept = crypto
        .createHash('sha1')
        .update(request.headers['sec-websocket-key'] + HANDSHAKE_GUID)
        .digest('base64');
      socket.write(
        'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
          `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
      );
      const connection = new ScriptedConnection(socket, () => {});
      onConnection(connection);
    });
    await new Promise((resolve, reject) => {
      pellora.#server.once('error', reject);
      pellora.#server.listen(port, '127.0.0.1', resolve);
    });
    return pellora;
  }

  get url() {
    return `ws://127.0.0.1:${this.#server.address().port}`;
  }

  async stop() {
    for (const socket of this.#sockets) socket.destroy();
    await new Promise((resolve) => this.#server.close(resolve));
  }
}
