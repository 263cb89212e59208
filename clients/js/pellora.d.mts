// Type declarations of pellora.mjs, the client module for web pages that print
// through the Pellora tray program.

/** Where a job goes: exactly one of these forms. */
export type Target =
  /** The system's default printer. */
  | OnlyTarget<{ default: true }>
  /** An installed printer, named exactly as {@link PelloraClient.printers} gives it (case-sensitive). */
  | OnlyTarget<{ printer: string }>
  /** A printer that the person at the computer picks in a print dialog. */
  | OnlyTarget<{ dialog: true }>
  /**
   * A network printer reached over raw TCP (for example port 9100), by host
   * name or by IP address. Only raw printer commands can go there: documents
   * and pictures for such a target end as a `failed` outcome.
   */
  | OnlyTarget<{
      network: { host: string; address?: undefined; port: number } | { address: string; host?: undefined; port: number };
    }>;

/** One form of target, the other forms' keys left out. */
type OnlyTarget<T> = T & { [K in Exclude<'default' | 'printer' | 'dialog' | 'network', keyof T>]?: undefined };

/** Raw commands (a string is sent as UTF-8) or bytes. */
export type RawData = string | Blob | ArrayBuffer | ArrayBufferView;

/**
 * Where a picture goes on the page, in inches from the top left corner of the
 * printable area. `right` and `bottom` are EDGES, not a width and height: with
 * `left: 1` and `right: 3` the picture is 2 inches wide. The picture is
 * stretched into the rectangle. Without `right` and `bottom` it is fitted to
 * the page in the top left corner, keeping its proportions; `left` and `top`
 * need them. `landscape: true` prints the page in landscape, `false` in
 * portrait; left out, the printer's orientation stays.
 */
export interface Placement {
  left?: number;
  top?: number;
  right?: number;
  bottom?: number;
  landscape?: boolean;
}

/**
 * A document or picture. The extension of `name` chooses how it prints: PDF
 * and other documents through the printing system, office documents (.doc,
 * .docx, .rtf, .xls, .xlsx, .ppt, .pps, .pptx, .odt) after a conversion to
 * PDF, pictures (.bmp, .xpm, .ico, .jpg, .jpeg, .png, .pnm, .pbm, .pgm, .ppm)
 * drawn on a page. `name` may not contain "/"; a picture's name may not
 * contain "PX=", "PY=", "PW=", "PH=" or "PO=".
 */
export interface PrintFile {
  name: string;
  data: Blob | ArrayBuffer | ArrayBufferView;
  /** Whole number from 1; default 1. */
  copies?: number;
  /**
   * Files print in ascending order (a 32-bit whole number); default: the
   * file's position in the list, counting from 1. Equal orders print in the
   * order of their names.
   */
  order?: number;
  /** Pictures only. */
  placement?: Placement;
}

/** One job of {@link PelloraClient.printGroup}: raw data or files. */
export type GroupJob =
  | { target: Target; raw: RawData; copies?: number; files?: undefined }
  | { target: Target; files: PrintFile[]; raw?: undefined; copies?: undefined };

/**
 * Why a job did not print, as {@link JobOutcome.reason} gives it. A newer
 * Pellora may add codes; an older one sends none (the reason is then empty).
 */
export type JobReason =
  /** No installed printer has that name. */
  | 'printer-not-found'
  /** A printer of that name exists, in another letter case. */
  | 'printer-name-case'
  /** The printing system (CUPS) does not answer. */
  | 'scheduler-unavailable'
  /** The job was for the default printer, and there is none. */
  | 'no-default-printer'
  /** The network printer cannot be reached. */
  | 'network-unreachable'
  /** The network printer's port refused the connection. */
  | 'network-refused'
  /** Pellora does not allow printing to that port. */
  | 'network-port-not-allowed'
  /** Pellora does not allow printing to that address. */
  | 'network-address-not-allowed'
  /** The network printer stopped taking data. */
  | 'network-stalled'
  /** More copies than Pellora allows. */
  | 'too-many-copies'
  /** The message could not be read. */
  | 'invalid-message'
  /** The archive of files is too large. */
  | 'archive-too-large'
  /** An office document could not be converted to PDF. */
  | 'conversion-failed'
  /** The conversion to PDF took too long. */
  | 'conversion-timeout'
  /** The archive of files holds a folder. */
  | 'folder-in-archive'
  /** A file name is not allowed. */
  | 'invalid-file-name'
  /** The target cannot take this job: documents or pictures to a network printer, or a parallel or serial port. */
  | 'unsupported-target'
  /** A picture could not be read. */
  | 'picture-unreadable'
  /** The site is on a block list (the user's, remembered, or the administrator's). */
  | 'site-blocked'
  /** The person at the computer answered Block on this connection, or could not be asked. */
  | 'site-refused'
  /** The person at the computer cancelled the print dialog. */
  | 'dialog-cancelled'
  /** Pellora was closed before the job was printed. */
  | 'quit'
  /** The printing system did not take the job, or any other failure. */
  | 'print-failed';

/**
 * What became of a job, as Pellora reports it:
 * - `printed`: handed to the printing system, or written to the network printer;
 * - `failed`: not printed; `reason` and `message` say why;
 * - `cancelled`: the person at the computer cancelled the print dialog;
 * - `refused`: the site may not print (blocked, or not allowed when asked).
 *
 * An outcome is not an error: a print call resolves with it whatever the
 * status.
 */
export interface JobOutcome {
  status: 'printed' | 'failed' | 'cancelled' | 'refused';
  /** Empty when printed (and from a Pellora older than the reasons); a code otherwise. */
  reason: JobReason | '';
  /** The text the person at the computer sees; empty when there is nothing to say. */
  message: string;
  /** The printer the job went to, when known; empty otherwise. */
  printer: string;
  /** Number of the binary message on this connection, counting from 1 (again after a reconnection). */
  seq: number;
  /** Position of the job in its message: 0 for a single job. */
  member: number;
}

/** An installed printer, from {@link PelloraClient.printerList}. */
export interface Printer {
  /** Exactly as the printing system names it; may contain "|". */
  name: string;
  /** The system's default printer. An older Pellora cannot tell: the first printer is taken as the default. */
  default: boolean;
}

/**
 * Codes of {@link PelloraError}:
 * - `blocked`: Pellora refuses this web site (close code 403), a {@link PelloraBlockedError};
 * - `connect-failed`: no connection (Pellora not running, certificate not trusted, bad URL);
 * - `connection-lost`: the connection ended while calls were waiting (a print
 *   call rejected so may or may not have printed), or a call was made while
 *   there was no open connection;
 * - `closed`: {@link PelloraClient.close} was called;
 * - `server-error`: Pellora answered a request with an error; the message is its reason;
 * - `scheduler-unavailable`: the printing system (CUPS) does not answer, so there is no printer list;
 * - `unexpected-reply`: Pellora did not accept job outcomes when connecting,
 *   or answered a request with something the client cannot read;
 * - `no-outcome`: Pellora went on without reporting a job's outcome (a version
 *   without job outcomes); the job may have printed.
 */
export type PelloraErrorCode =
  | 'blocked'
  | 'connect-failed'
  | 'connection-lost'
  | 'closed'
  | 'server-error'
  | 'scheduler-unavailable'
  | 'unexpected-reply'
  | 'no-outcome';

/**
 * Every failure of the client. Bad arguments reject with a TypeError or a
 * RangeError instead, and nothing is sent.
 */
export class PelloraError extends Error {
  readonly code: PelloraErrorCode;
}

/** The person at the computer has blocked this web site in Pellora. */
export class PelloraBlockedError extends PelloraError {
  readonly code: 'blocked';
  readonly closeCode: 403;
}

/** What the client needs of a WebSocket: browsers' class, Node's (22 on), or a compatible one. */
export interface WebSocketLike {
  binaryType: string;
  send(data: string | ArrayBufferView): void;
  close(code?: number): void;
  addEventListener(type: 'open' | 'message' | 'close' | 'error', listener: (event: any) => void): void;
}

export interface ConnectOptions {
  /**
   * Default "wss://localhost:20443". With `ports`, only its scheme and host
   * count: each port is tried on them.
   */
  url?: string;
  /**
   * Ports to try in this order, each at once after the one before did not
   * open; default: the port of `url` alone when `url` is given, otherwise
   * 20443 to 20452, Pellora's ports (each user of a computer has a Pellora on
   * the first one no other user's holds).
   */
  ports?: readonly number[];
  /**
   * Further rounds of attempts on all the ports before `connect` rejects,
   * with the back-off between rounds: a whole number (default 0: one round),
   * or `Infinity` to keep trying until Pellora answers. A blocked site or
   * a refusal of job outcomes ends the attempts at once.
   */
  retry?: number;
  /**
   * After the connection is lost (not after {@link PelloraClient.close}, nor
   * a block), connect again with the back-off, all ports in each round, until
   * Pellora accepts job outcomes again. Default false.
   */
  reconnect?: boolean;
  /** Pause before each further round, in milliseconds: `initial` (500), doubled each round up to `max` (10000). */
  backoff?: { initial?: number; max?: number };
  /** The WebSocket class to use; default `globalThis.WebSocket`. */
  WebSocket?: new (url: string) => WebSocketLike;
}

/** Why a connection ended, the detail of the `close` event. */
export interface CloseDetail {
  /** The WebSocket close code: 1000 after close(), 403 for a blocked site, 1006 when the connection broke. */
  code: number;
  reason: string;
  /** Whether the client is connecting again (`state` is then "connecting"). */
  reconnect: boolean;
  error: PelloraError;
}

/** A notice of Pellora about a printer, as it sends it. */
export interface PrinterNotice {
  event: 'printer';
  [key: string]: unknown;
}

/** The client's events and their `detail`. */
export interface PelloraEventMap {
  /** The connection is open and job outcomes are on; after a reconnection, calls go out again. */
  open: CustomEvent<{ url: string }>;
  /** The connection ended, or the client stopped connecting again. */
  close: CustomEvent<CloseDetail>;
  /** An outcome of a job, for every one Pellora sends. */
  job: CustomEvent<JobOutcome>;
  /** A notice about a printer. */
  printer: CustomEvent<PrinterNotice>;
}

/**
 * A connection to Pellora. Calls may overlap; each resolves on its own reply
 * or outcome. Calls made while the connection is not open reject at once
 * (code `connection-lost`, or `closed` after close()): nothing waits for a
 * reconnection.
 */
export interface PelloraClient extends EventTarget {
  /** "connecting" (also between attempts to connect again), "open" or "closed". */
  readonly state: 'connecting' | 'open' | 'closed';
  addEventListener<K extends keyof PelloraEventMap>(
    type: K,
    listener: (this: PelloraClient, event: PelloraEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void;
  removeEventListener<K extends keyof PelloraEventMap>(
    type: K,
    listener: (this: PelloraClient, event: PelloraEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions,
  ): void;
  removeEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions,
  ): void;
  /** The installed printers' names, the system default first; empty when there are none. */
  printers(): Promise<string[]>;
  /** The installed printers, the system default first; empty when there are none. */
  printerList(): Promise<Printer[]>;
  /** Pellora's version, for example "1.0.1.0". */
  version(): Promise<string>;
  /**
   * Closes the connection, or stops connecting again; calls still waiting
   * reject with code `closed`. Resolves once closed.
   */
  close(): Promise<void>;
  /**
   * Sends raw printer commands (ZPL, ESC/POS, PostScript, ...) unchanged.
   * Resolves with the job's outcome once Pellora has handled it, which may
   * take a while when Pellora asks the person at the computer first.
   * @param options.copies whole number from 1; default 1
   */
  printRaw(target: Target, data: RawData, options?: { copies?: number }): Promise<JobOutcome>;
  /**
   * Sends documents and pictures as one job. Resolves with the job's one
   * outcome: a failure of one file ends the job (files before it stay printed).
   */
  printFiles(target: Target, files: PrintFile[]): Promise<JobOutcome>;
  /**
   * Sends several jobs in one message: Pellora asks about the site at most
   * once for all of them. Resolves with one outcome per job, in order.
   */
  printGroup(jobs: GroupJob[]): Promise<JobOutcome[]>;
}

/**
 * Connects to Pellora and turns on job outcomes (the request "job_events").
 * Rejects with a {@link PelloraBlockedError} when Pellora refuses this web
 * site, with a {@link PelloraError} of code `connect-failed` when there is no
 * connection. Browsers allow a page served from the internet to reach
 * localhost only with the site's local-network-access permission.
 */
export function connect(options?: ConnectOptions): Promise<PelloraClient>;

// The message builders below are what the client sends; a page that keeps
// its own WebSocket can use them directly.

/** The settings block of a job: the printer kind byte and the target text. */
export function targetSettings(target: Target): Uint8Array;
/** Raw print data: "PCC=" copies "|" and the commands. */
export function rawPrintData(commands: Uint8Array, copies?: number): Uint8Array;
/** The zip archive of printFiles, with the files' entry names. */
export function filesPrintData(files: PrintFile[]): Promise<Uint8Array>;
/** The entry name "order,copies,name" of a file; position is the default order. */
export function fileEntryName(file: PrintFile, position: number): string;
/** A job message ("cpj" 2). */
export function jobMessage(target: Target, printData: Uint8Array): Uint8Array;
/** A group message ("cpjg" 2). */
export function groupMessage(jobs: { target: Target; printData: Uint8Array }[]): Uint8Array;
/** A zip archive of stored entries; `modified` (default now) is their time. */
export function zipArchive(entries: { name: string; data: Uint8Array }[], modified?: Date): Uint8Array;
/** The CRC-32 of zip. */
export function crc32(bytes: Uint8Array): number;
