// A program as a TypeScript project writes it against the installed
// pellora-client package: every export and option, the events with their
// details, the closed sets of codes. check-js-package.sh type-checks it under
// --strict with the bundler and the nodenext module resolution, then
// run-program.mjs runs the nodenext build against the scripted Pellora.
import {
  connect,
  crc32,
  fileEntryName,
  filesPrintData,
  groupMessage,
  jobMessage,
  PelloraBlockedError,
  PelloraError,
  rawPrintData,
  targetSettings,
  zipArchive,
  type CloseDetail,
  type ConnectOptions,
  type GroupJob,
  type JobOutcome,
  type JobReason,
  type PelloraClient,
  type PelloraErrorCode,
  type Placement,
  type Printer,
  type PrinterNotice,
  type PrintFile,
  type Target,
} from 'pellora-client';

// Each code once, none missing, none unknown: a change of either set must
// show up here.
export const jobReasons: Record<JobReason, true> = {
  'printer-not-found': true,
  'printer-name-case': true,
  'scheduler-unavailable': true,
  'no-default-printer': true,
  'network-unreachable': true,
  'network-refused': true,
  'network-port-not-allowed': true,
  'network-address-not-allowed': true,
  'network-stalled': true,
  'too-many-copies': true,
  'invalid-message': true,
  'archive-too-large': true,
  'conversion-failed': true,
  'conversion-timeout': true,
  'folder-in-archive': true,
  'invalid-file-name': true,
  'unsupported-target': true,
  'picture-unreadable': true,
  'site-blocked': true,
  'site-refused': true,
  'dialog-cancelled': true,
  quit: true,
  'print-failed': true,
};
export const errorCodes: Record<PelloraErrorCode, true> = {
  blocked: true,
  'connect-failed': true,
  'connection-lost': true,
  closed: true,
  'server-error': true,
  'scheduler-unavailable': true,
  'unexpected-reply': true,
  'no-outcome': true,
};

// @ts-expect-error a target names one printer
export const twoPrinters: Target = { default: true, printer: 'Label' };
// @ts-expect-error a reason is one of the codes
export const unknownReason: JobReason = 'out-of-paper';
// @ts-expect-error the state is one of three
export const unknownState: PelloraClient['state'] = 'reconnecting';

const utf8 = (text: string) => new TextEncoder().encode(text);

export interface Summary {
  state: PelloraClient['state'];
  printers: string[];
  printerList: Printer[];
  version: string;
  outcomes: Pick<JobOutcome, 'status' | 'reason' | 'seq' | 'member'>[];
  heardJobs: number;
  notices: string[];
  opened: string[];
  closes: Pick<CloseDetail, 'code' | 'reconnect'>[];
  badArgument: string;
  afterClose: PelloraErrorCode | 'none';
  crc: number;
  builders: number[];
}

export async function run(url: string, port: number): Promise<Summary> {
  const options: ConnectOptions = {
    url,
    ports: [port],
    retry: 1,
    reconnect: true,
    backoff: { initial: 10, max: 100 },
    WebSocket: globalThis.WebSocket,
  };
  let pellora: PelloraClient;
  try {
    pellora = await connect(options);
  } catch (error) {
    if (error instanceof PelloraBlockedError) throw new Error(`blocked (${error.closeCode})`);
    throw error;
  }
  const heard: JobOutcome[] = [];
  const notices: PrinterNotice[] = [];
  const opened: string[] = [];
  const closes: CloseDetail[] = [];
  pellora.addEventListener('job', (event) => heard.push(event.detail));
  pellora.addEventListener('printer', (event) => notices.push(event.detail));
  pellora.addEventListener('open', (event) => opened.push(event.detail.url));
  pellora.addEventListener('close', (event) => closes.push(event.detail));

  const placement: Placement = { left: 1, top: 1, right: 3, bottom: 2, landscape: true };
  const files: PrintFile[] = [
    { name: 'a.pdf', data: utf8('%PDF-1.4'), copies: 2, order: 1 },
    { name: 'b.png', data: new Blob([utf8('png')]), placement },
  ];
  const group: GroupJob[] = [
    { target: { printer: 'Label|A' }, raw: '^XA^XZ', copies: 2 },
    { target: { network: { host: 'printer.local', port: 9100 } }, files },
  ];
  const printers = await pellora.printers();
  const printerList = await pellora.printerList();
  const version = await pellora.version();
  const outcomes = [
    await pellora.printRaw({ default: true }, utf8('raw'), { copies: 1 }),
    await pellora.printFiles({ dialog: true }, files),
    ...(await pellora.printGroup(group)),
  ];

  let badArgument = 'none';
  try {
    await pellora.printRaw({ printer: 'Label' }, 'x', { copies: 0 });
  } catch (error) {
    badArgument = error instanceof RangeError ? 'RangeError' : String(error);
  }
  await pellora.close();
  let afterClose: PelloraErrorCode | 'none' = 'none';
  try {
    await pellora.version();
  } catch (error) {
    if (error instanceof PelloraError) afterClose = error.code;
  }

  const settings = targetSettings({ network: { address: '10.0.0.7', port: 9100 } });
  const builders = [
    settings.length,
    rawPrintData(utf8('x'), 3).length,
    jobMessage({ default: true }, rawPrintData(utf8('x'))).length,
    groupMessage([{ target: { dialog: true }, printData: rawPrintData(utf8('x')) }]).length,
    zipArchive([{ name: 'a.txt', data: utf8('a') }], new Date(2024, 0, 1)).length,
    (await filesPrintData(files)).length > 0 ? 1 : 0,
    fileEntryName(files[0], 1).length,
  ];
  return {
    state: pellora.state,
    printers,
    printerList,
    version,
    outcomes: outcomes.map(({ status, reason, seq, member }) => ({ status, reason, seq, member })),
    heardJobs: heard.length,
    notices: notices.map((notice) => String(notice.name)),
    opened,
    closes: closes.map(({ code, reconnect }) => ({ code, reconnect })),
    badArgument,
    afterClose,
    crc: crc32(utf8('123456789')),
    builders,
  };
}
