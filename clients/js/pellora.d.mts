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
 * What became of a job, as Pellora reports it:
 * - `printed`: handed to the printing system, or written to the network printer;
 * - `failed`: not printed; `message` says why (the text the person at the
 *   computer sees);
 * - `cancelled`: the person at the computer cancelled the print dialog;
 * - `refused`: the site may not print (blocked, or not allowed when asked).
 *
 * An outcome is not an error: a print call resolves with it whatever the
 * status.
 */
export interface JobOutcome {
  status: 'printed' | 'failed' | 'cancelled' | 'refused';
  /** Empty when there is nothing to say. */
  message: string;
  /** The printer the job went to, when known; empty otherwise. */
  printer: string;
  /** Number of the binary message on this connection, counting from 1. */
  seq: number;
  /** Position of the job in its message: 0 for a single job. */
  member: number;
}

/**
 * Codes of {@link PelloraError}:
 * - `blocked`: Pellora refuses this web site (close code 403), a {@link PelloraBlockedError};
 * - `connect-failed`: no connection (Pellora not running, certificate not trusted, bad URL);
 * - `connection-lost`: the connection ended while calls were waiting; a print
 *   call rejected so may or may not have printed;
 * - `closed`: {@link PelloraClient.close} was called;
 * - `server-error`: Pellora answered a request with an error; the message is its reason;
 * - `unexpected-reply`: Pellora did not accept job outcomes when connecting;
 * - `no-outcome`: Pellora went on without reporting a job's outcome (a version
 *   without job outcomes); the job may have printed.
 */
export type PelloraErrorCode =
  | 'blocked'
  | 'connect-failed'
  | 'connection-lost'
  | 'closed'
  | 'server-error'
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

export interface ConnectOptions {
  /** Default "wss://localhost:20443". */
  url?: string;
}

/**
 * A connection to Pellora. Calls may overlap; each resolves on its own reply
 * or outcome.
 */
export interface PelloraClient {
  /** The installed printers' names, the system default first; empty when there are none. */
  printers(): Promise<string[]>;
  /** Pellora's version, for example "1.0.1.0". */
  version(): Promise<string>;
  /** Closes the connection; calls still waiting reject with code `closed`. Resolves once closed. */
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
