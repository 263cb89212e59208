// The bytes the module puts on the wire, checked against the message layout
// written out here by hand: targets, raw data with copies, job and group
// messages, and the archive entry names of files.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  fileEntryName,
  filesPrintData,
  groupMessage,
  jobMessage,
  rawPrintData,
  targetSettings,
} from '../pellora.mjs';

const utf8 = (text) => new TextEncoder().encode(text);
// "63 70 6a 02" -> bytes; spaces only for reading.
const hex = (text) => Uint8Array.from(text.replaceAll(' ', '').match(/../g) ?? [], (pair) => parseInt(pair, 16));
const asHex = (bytes) => Buffer.from(bytes).toString('hex');
const bytes = (...parts) => Buffer.concat(parts.map((part) => (typeof part === 'string' ? utf8(part) : part)));

test('targets become the printer kind byte and the target text', () => {
  const cases = [
    { target: { default: true }, expected: hex('00') },
    { target: { printer: 'Zebra_ZD420' }, expected: bytes(hex('01'), 'Zebra_ZD420') },
    // Names go byte for byte as UTF-8, as get_printers gives them.
    { target: { printer: 'Étiquette-2' }, expected: bytes(hex('01'), hex('c389'), 'tiquette-2') },
    { target: { dialog: true }, expected: hex('05') },
    { target: { network: { host: 'printer.local', port: 9100 } }, expected: bytes(hex('04'), 'printer.local||9100') },
    { target: { network: { address: '192.168.1.50', port: 9100 } }, expected: bytes(hex('04'), '|192.168.1.50|9100') },
    { target: { network: { address: '::1', port: 1 } }, expected: bytes(hex('04'), '|::1|1') },
    // An item holding the separator, or starting with a quote, goes in quotes.
    { target: { network: { host: 'a|b', port: 9100 } }, expected: bytes(hex('04'), '"a|b"||9100') },
    { target: { network: { host: '"q"x', port: 65535 } }, expected: bytes(hex('04'), '"""q""x"||65535') },
    // An explicitly undefined key does not count as a second target.
    { target: { printer: 'P', default: undefined }, expected: bytes(hex('01'), 'P') },
  ];
  for (const { target, expected } of cases) {
    assert.equal(asHex(targetSettings(target)), asHex(expected), JSON.stringify(target));
  }
});

test('targets that name no single printer are refused', () => {
  const cases = [
    [null, TypeError],
    [{}, TypeError],
    [{ default: false }, TypeError],
    [{ dialog: 'yes' }, TypeError],
    [{ printer: '' }, TypeError],
    [{ printer: 7 }, TypeError],
    [{ default: true, printer: 'P' }, TypeError],
    [{ serial: '9600' }, TypeError],
    [{ network: { port: 9100 } }, TypeError],
    [{ network: { host: 'h', address: '10.0.0.1', port: 9100 } }, TypeError],
    [{ network: { host: 'h' } }, RangeError],
    [{ network: { host: 'h', port: 0 } }, RangeError],
    [{ network: { host: 'h', port: 65536 } }, RangeError],
    [{ network: { host: 'h', port: '9100' } }, RangeError],
  ];
  for (const [target, type] of cases) {
    assert.throws(() => targetSettings(target), type, JSON.stringify(target));
  }
});

test('raw data always carries the copies prefix', () => {
  const cases = [
    { data: utf8('^XA^XZ'), copies: undefined, expected: bytes('PCC=1|^XA^XZ') },
    { data: utf8('^XA^XZ'), copies: 3, expected: bytes('PCC=3|^XA^XZ') },
    { data: new Uint8Array(0), copies: 2147483647, expected: bytes('PCC=2147483647|') },
    // Commands that would otherwise read as a prefix or as a zip archive.
    { data: utf8('PCC=9|x'), copies: 1, expected: bytes('PCC=1|PCC=9|x') },
    { data: hex('504b0304 00ff'), copies: 2, expected: bytes('PCC=2|', hex('504b030400ff')) },
  ];
  for (const { data, copies, expected } of cases) {
    assert.equal(asHex(rawPrintData(data, copies)), asHex(expected));
  }
  for (const copies of [0, -1, 1.5, 2147483648, '2', NaN]) {
    assert.throws(() => rawPrintData(utf8('x'), copies), RangeError, String(copies));
  }
});

test('a job message is magic, A, B, print data and settings', () => {
  const cases = [
    {
      what: 'dialog target',
      message: jobMessage({ dialog: true }, utf8('AB')),
      expected: '63706a02 02000000 03000000 4142 05',
    },
    {
      what: 'empty print data',
      message: jobMessage({ default: true }, new Uint8Array(0)),
      expected: '63706a02 00000000 01000000 00',
    },
    {
      what: 'installed printer',
      message: jobMessage({ printer: 'Lbl' }, utf8('PCC=2|Z')),
      expected: `63706a02 07000000 0b000000 ${asHex(utf8('PCC=2|Z'))} 01 ${asHex(utf8('Lbl'))}`,
    },
  ];
  for (const { what, message, expected } of cases) {
    assert.equal(asHex(message), expected.replaceAll(' ', ''), what);
  }
  // Lengths past 255 use the higher bytes.
  const big = jobMessage({ default: true }, new Uint8Array(0x12345));
  assert.equal(asHex(big.subarray(0, 12)), '63706a02' + '45230100' + '46230100');
  assert.equal(big.length, 12 + 0x12345 + 1);
});

test('a group message is magic, count and the members without their magic', () => {
  const message = groupMessage([
    { target: { default: true }, printData: utf8('A') },
    { target: { printer: 'P' }, printData: new Uint8Array(0) },
    { target: { network: { address: '10.0.0.7', port: 9100 } }, printData: utf8('xyz') },
  ]);
  const network = asHex(utf8('|10.0.0.7|9100'));
  const expected = [
    '63706a67 02', // "cpjg", 2
    '03000000',
    '01000000 02000000 41 00',
    '00000000 02000000 01 50',
    `03000000 12000000 78797a 04 ${network}`,
  ].join('');
  assert.equal(asHex(message), expected.replaceAll(' ', ''));
  assert.equal(asHex(groupMessage([])), '63706a670200000000');
});

test('entry names carry order, copies, name and placement', () => {
  const cases = [
    { file: { name: 'invoice.pdf' }, position: 1, expected: '1,1,invoice.pdf' },
    { file: { name: 'invoice.pdf', copies: 2 }, position: 3, expected: '3,2,invoice.pdf' },
    { file: { name: 'b.pdf', order: 7, copies: 1 }, position: 1, expected: '7,1,b.pdf' },
    { file: { name: 'b.pdf', order: -2 }, position: 1, expected: '-2,1,b.pdf' },
    { file: { name: 'b.pdf', order: 0 }, position: 4, expected: '0,1,b.pdf' },
    // Commas and other characters stay in the name; only the first two fields count.
    { file: { name: 'a, b "c".pdf' }, position: 1, expected: '1,1,a, b "c".pdf' },
    { file: { name: 'Müller 日本.docx' }, position: 1, expected: '1,1,Müller 日本.docx' },
    { file: { name: 'README' }, position: 1, expected: '1,1,README' },
    // A picture without placement is fitted to the page.
    { file: { name: 'logo.png' }, position: 2, expected: '2,1,logo.png' },
    {
      file: { name: 'logo.png', placement: { left: 1, top: 1, right: 3, bottom: 2 } },
      position: 2,
      expected: '2,1,logo PX=1 PY=1 PW=3 PH=2.png',
    },
    {
      file: { name: 'label.PNG', copies: 4, placement: { right: 4, bottom: 6 } },
      position: 1,
      expected: '1,4,label PW=4 PH=6.PNG',
    },
    {
      file: { name: 'x.jpeg', placement: { left: 0.25, top: 0.5, right: 2.5, bottom: 1.75, landscape: true } },
      position: 1,
      expected: '1,1,x PX=0.25 PY=0.5 PW=2.5 PH=1.75 PO=L.jpeg',
    },
    { file: { name: 'x.bmp', placement: { landscape: false } }, position: 1, expected: '1,1,x PO=P.bmp' },
    { file: { name: 'x.bmp', placement: {} }, position: 1, expected: '1,1,x.bmp' },
    // Never an exponent: Pellora reads digits and one point.
    {
      file: { name: 'p.png', placement: { left: 1e-7, top: 0, right: 12345678.5, bottom: 0.1 + 0.2 } },
      position: 1,
      expected: '1,1,p PX=0.0000001 PY=0 PW=12345678.5 PH=0.30000000000000004.png',
    },
    // Only the last dot starts the extension.
    { file: { name: 'a.b.png', placement: { right: 1, bottom: 1 } }, position: 1, expected: '1,1,a.b PW=1 PH=1.png' },
  ];
  for (const { file, position, expected } of cases) {
    assert.equal(fileEntryName(file, position), expected);
  }
});

test('file descriptions that Pellora would misread are refused', () => {
  const cases = [
    [{}, TypeError],
    [{ name: '' }, TypeError],
    [{ name: 'dir/a.pdf' }, TypeError],
    [{ name: 'a\0.pdf' }, TypeError],
    [{ name: 'a.pdf', copies: 0 }, RangeError],
    [{ name: 'a.pdf', copies: 2.5 }, RangeError],
    [{ name: 'a.pdf', order: 2147483648 }, RangeError],
    [{ name: 'a.pdf', order: '1' }, RangeError],
    [{ name: `${'n'.repeat(248)}.pdf` }, RangeError],
    // Placement belongs to pictures, and must be readable from the name.
    [{ name: 'a.pdf', placement: { right: 1, bottom: 1 } }, TypeError],
    [{ name: 'a PW=3.png' }, TypeError],
    [{ name: 'REPO=1.jpg', placement: { right: 1, bottom: 1 } }, TypeError],
    [{ name: 'a.png', placement: null }, TypeError],
    [{ name: 'a.png', placement: { right: 3 } }, TypeError],
    [{ name: 'a.png', placement: { left: 1, top: 1 } }, TypeError],
    [{ name: 'a.png', placement: { right: 1, bottom: 2, left: 1 } }, RangeError],
    [{ name: 'a.png', placement: { right: 2, bottom: 1, top: 3 } }, RangeError],
    [{ name: 'a.png', placement: { right: -1, bottom: 2 } }, RangeError],
    [{ name: 'a.png', placement: { right: Infinity, bottom: 2 } }, RangeError],
    [{ name: 'a.png', placement: { right: '3', bottom: 2 } }, RangeError],
    [{ name: 'a.png', placement: { landscape: 'yes' } }, TypeError],
  ];
  for (const [file, type] of cases) {
    assert.throws(() => fileEntryName(file, 1), type, JSON.stringify(file));
  }
  // The longest name that fits: 255 bytes in all.
  assert.equal(fileEntryName({ name: `${'n'.repeat(247)}.pdf` }, 1).length, 255);
});

test('printFiles data is an archive of the files under their entry names', async () => {
  const archive = await filesPrintData([
    { name: 'b.pdf', data: utf8('%PDF-b'), copies: 2 },
    { name: 'a.png', data: new Blob([hex('89504e47')]), placement: { right: 1, bottom: 1 } },
    { name: 'c.txt', data: hex('00ff').buffer, order: 1 },
  ]);
  assert.equal(asHex(archive.subarray(0, 4)), '504b0304');
  const names = [];
  for (let at = 0; archive[at] === 0x50 && archive[at + 1] === 0x4b && archive[at + 2] === 3; ) {
    const view = new DataView(archive.buffer, archive.byteOffset + at);
    const nameLength = view.getUint16(26, true);
    names.push(Buffer.from(archive.subarray(at + 30, at + 30 + nameLength)).toString('utf8'));
    at += 30 + nameLength + view.getUint32(18, true);
  }
  assert.deepEqual(names, ['1,2,b.pdf', '2,1,a PW=1 PH=1.png', '1,1,c.txt']);

  await assert.rejects(filesPrintData([]), TypeError);
  await assert.rejects(filesPrintData([{ name: 'a.pdf', data: 'text' }]), TypeError);
  await assert.rejects(
    filesPrintData([
      { name: 'a.pdf', data: utf8('1'), order: 1 },
      { name: 'a.pdf', data: utf8('2'), order: 1 },
    ]),
    /same order, copies and name/,
  );
});
