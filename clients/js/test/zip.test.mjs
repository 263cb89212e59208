// The module's zip writer against Info-ZIP's unzip: every archive passes
// `unzip -t` and unpacks to the very bytes that went in, under the very names.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { crc32, fileEntryName, zipArchive } from '../pellora.mjs';

const utf8 = (text) => new TextEncoder().encode(text);

// Bytes that differ from position to position, all 256 values included.
function patternBytes(size, seed) {
  const bytes = new Uint8Array(size);
  let state = seed;
  for (let i = 0; i < size; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

const archives = [
  { what: 'an empty file', entries: [{ name: '1,1,empty.txt', data: new Uint8Array(0) }] },
  {
    what: 'binary bytes',
    entries: [
      { name: '1,1,all-bytes.bin', data: Uint8Array.from({ length: 512 }, (_, i) => i & 0xff) },
      { name: '2,3,noise.pdf', data: patternBytes(70001, 7) },
    ],
  },
  {
    what: 'many entries',
    entries: Array.from({ length: 1200 }, (_, i) => ({ name: `${i + 1},1,file ${i}.txt`, data: utf8(`entry ${i}\n`) })),
  },
  {
    what: 'names that are not ASCII, and commas, quotes and spaces',
    entries: [
      { name: fileEntryName({ name: 'Étiquette Müller.pdf' }, 1), data: utf8('one') },
      { name: fileEntryName({ name: '請求書 2026.docx', copies: 2 }, 2), data: utf8('two') },
      { name: fileEntryName({ name: 'Ωmega, "quoted".png', placement: { right: 3, bottom: 2 } }, 3), data: utf8('3') },
      { name: fileEntryName({ name: '😀.odt' }, 4), data: utf8('four') },
    ],
  },
  { what: 'a large entry', entries: [{ name: '1,1,large.pdf', data: patternBytes(24 * 1024 * 1024 + 3, 11) }] },
];

function unzip(...args) {
  return execFileSync('unzip', args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
}

test('archives pass unzip -t and unpack to the same bytes', (t) => {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'pellora-zip-'));
  t.after(() => fs.rmSync(directory, { recursive: true, force: true }));
  for (const [index, { what, entries }] of archives.entries()) {
    const archive = path.join(directory, `archive-${index}.zip`);
    fs.writeFileSync(archive, zipArchive(entries));
    // Exit status 0 only when every entry's CRC and the directory agree.
    assert.match(unzip('-t', archive), /No errors detected/, what);

    const unpacked = path.join(directory, `unpacked-${index}`);
    unzip('-q', archive, '-d', unpacked);
    assert.deepEqual(fs.readdirSync(unpacked).sort(), entries.map(({ name }) => name).sort(), what);
    for (const { name, data } of entries) {
      const got = fs.readFileSync(path.join(unpacked, name));
      assert.ok(got.equals(data), `${what}: ${name}`);
    }
  }
});

test('entries keep their time of modification', (t) => {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'pellora-zip-'));
  t.after(() => fs.rmSync(directory, { recursive: true, force: true }));
  const archive = path.join(directory, 'dated.zip');
  const when = new Date(2026, 11, 24, 17, 45, 30);
  fs.writeFileSync(archive, zipArchive([{ name: '1,1,a.txt', data: utf8('a') }], when));
  // zipinfo's -T gives the time as yyyymmdd.hhmmss (local time, seconds in steps of 2).
  assert.match(unzip('-Z', '-T', archive), /20261224\.174530/);
});

test('the CRC-32 is the one of zip', () => {
  const cases = [
    ['', 0],
    ['a', 0xe8b7be43],
    ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339],
  ];
  for (const [text, expected] of cases) assert.equal(crc32(utf8(text)), expected, text);
});
