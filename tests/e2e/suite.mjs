// Pellora end to end: the built tray program on a virtual X display with a
// tray host, a private CUPS scheduler, real Chromium and Firefox pages on
// http://localhost (hand-written pages, and pages on the client module
// clients/js/pellora.mjs), real X input for the tray menu and the program's
// dialogs, a killed plra started again under connected pages, the scheduler
// stopped and started again, and the watchdog restarting a killed program.
//
// Runs inside private network, mount and PID namespaces (see run-e2e.sh): no
// traffic leaves the machine, port 20443 is the suite's own, and everything it
// starts ends with it.
//
//   node suite.mjs --plra PATH --daemon PATH --modules DIR --out DIR
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { LocalAccount } from './lib/accounts.mjs';
import { PrivateCupsd } from './lib/cups.mjs';
import { makePdf, makePng, makeZip } from './lib/fixtures.mjs';
import { PageServer } from './lib/pageServer.mjs';
import { Program, run, stopAll, waitFor, waitLog } from './lib/processes.mjs';
import { VirtualDisplay } from './lib/x11.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: options } = parseArgs({
  options: {
    plra: { type: 'string' },
    daemon: { type: 'string' },
    modules: { type: 'string' },
    out: { type: 'string' },
  },
});
for (const name of ['plra', 'daemon', 'modules', 'out']) {
  if (!options[name]) throw new Error(`missing --${name}`);
}
const { chromium } = createRequire(path.join(options.modules, 'node_modules', 'noop.js'))('playwright-core');

const SERVICE_PORT = 20443;
const AUTHORITY_NICKNAME = 'Corvessa CA Root';
const QUIT_STATUS = 200;
// Exit status of the watchdog's start script when the machine cannot give it
// the overlay on /usr/bin.
const CANNOT_MOUNT = 77;
// Window sizes of the tray program, which tell its windows apart (all are
// titled "Pellora").
const PERMISSION_DIALOG = { width: 442, height: 228 };
const ABOUT_WINDOW = { width: 436, height: 177 };
const RECENT_JOBS_WINDOW = { title: 'Pellora - Recent Jobs', width: 720, height: 480 };
// Places on the permission dialog, relative to its top left corner.
const REMEMBER_BOX = { x: 16, y: 152, width: 18, height: 19 };
const ALLOW_BUTTON_CENTRE = { x: 16 + 51, y: 184 + 16 };
// The dialog takes input only this long after it appears (a little more, for
// the time it takes to be found).
const PERMISSION_INPUT_DELAY_MS = 1500;
// The middle of the tray menu's last item (Quit), up from the menu's bottom edge.
const QUIT_FROM_MENU_BOTTOM = 12;

const CHROMIUM_FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Nothing but localhost resolves, so the browser cannot reach out.
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1',
];

// ---------------------------------------------------------------- set-up

const screenshotDir = path.join(options.out, 'screenshots');
const logDir = path.join(options.out, 'logs');
for (const dir of [screenshotDir, logDir]) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
}

// Below /tmp and open to all: the scheduler's backends run as `lp`.
const work = fs.mkdtempSync('/tmp/pellora-e2e-');
fs.chmodSync(work, 0o755);
const home = path.join(work, 'home');
const settingsDir = path.join(home, '.corvessa/plra');
const vaultFiles = [path.join(settingsDir, 'ca/vault.db'), path.join(settingsDir, 'ca/ca.cert')];
const sharedNssDb = path.join(home, '.pki/nssdb');
const firefoxRoot = path.join(home, '.mozilla/firefox');
const firefoxProfile = path.join(firefoxRoot, 'e2etest.default-release');
const runtimeDir = path.join(work, 'runtime');

const display = new VirtualDisplay(logDir);
const cups = new PrivateCupsd(path.join(work, 'cups'), logDir);
// The test pages, and the client module for web developers that some use.
const pages = new PageServer(path.join(here, 'page'), {
  '/pellora.mjs': path.join(here, '../../clients/js/pellora.mjs'),
});
let browser = null;
let plra = null;

// The environment of a user's desktop session, made of throw-away parts.
// Headless browsers get no DISPLAY: they must not open windows on it.
function sessionEnv({ withDisplay = true } = {}) {
  const env = cups.clientEnv({
    PATH: process.env.PATH ?? '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin',
    HOME: home,
    USER: 'root',
    LOGNAME: 'root',
    LANG: 'C.UTF-8',
    XDG_RUNTIME_DIR: runtimeDir,
  });
  if (withDisplay && display.display) env.DISPLAY = display.display;
  return env;
}

async function makeEmptyNssDatabase(directory) {
  fs.mkdirSync(directory, { recursive: true });
  await run('/usr/bin/certutil', ['-N', '-d', `sql:${directory}`, '--empty-password']);
}

// A Firefox as a modern Firefox leaves it: a *.default-release profile listed
// in profiles.ini, with its own certificate database.
async function makeFirefoxProfile() {
  await makeEmptyNssDatabase(firefoxProfile);
  fs.writeFileSync(
    path.join(firefoxRoot, 'profiles.ini'),
    `[Profile0]
Name=default-release
IsRelative=1
Path=${path.basename(firefoxProfile)}
Default=1

[General]
StartWithLastProfile=1
Version=2
`,
  );
  // No first-run pages, no default-browser question.
  fs.writeFileSync(
    path.join(firefoxProfile, 'user.js'),
    [
      'user_pref("browser.shell.checkDefaultBrowser", false);',
      'user_pref("browser.aboutwelcome.enabled", false);',
      'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
      'user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);',
      'user_pref("browser.startup.homepage_override.mstone", "ignore");',
      'user_pref("app.update.enabled", false);',
      '',
    ].join('\n'),
  );
}

// Running, and not a zombie waiting to be reaped.
function isAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// The account whose socket listens on the port in the network namespace of
// the process; null when nothing listens there.
function listenerAccount(port, pid = 'self') {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  for (const table of ['tcp', 'tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length > 7 && fields[1].endsWith(`:${hex}`) && fields[3] === '0A') return Number(fields[7]);
    }
  }
  return null;
}

const isListening = (port, pid = 'self') => listenerAccount(port, pid) !== null;

async function certificateTrust(databaseArgument) {
  const result = await run('/usr/bin/certutil', ['-L', '-d', databaseArgument], { check: false });
  const line = result.stdout.split('\n').find((l) => l.startsWith(AUTHORITY_NICKNAME));
  return line ? line.slice(AUTHORITY_NICKNAME.length).trim() : null;
}

async function openPage(site) {
  const page = await browser.newPage();
  await page.goto(`${site.origin}/`);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'ready');
  return page;
}

async function trayIconCentre() {
  const tray = await display.geometry(display.trayWindow);
  return { x: tray.x + Math.floor(tray.width / 2), y: tray.y + Math.floor(tray.height / 2) };
}

async function trayMenu() {
  for (const window of await display.search(['--classname', 'plra'])) {
    const g = await display.geometry(window).catch(() => null);
    // The popup menu: taller than the tray icon, not one of the named windows.
    if (g && g.height > 60 && ![ABOUT_WINDOW, PERMISSION_DIALOG, RECENT_JOBS_WINDOW].some((w) => w.height === g.height)) {
      return { window, ...g };
    }
  }
  return null;
}

// A right click on the tray icon; clicked again (at most three times) only
// while no menu has appeared, in case the click came before the icon took input.
async function openTrayMenu() {
  const icon = await trayIconCentre();
  for (let attempt = 1; ; attempt++) {
    await display.click(icon.x, icon.y, 3);
    try {
      return await waitFor('the tray menu to open', trayMenu, { timeoutMs: 8000 });
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

function expectedPrinterList() {
  return [destinations.defaultName, ...destinations.all.filter((n) => n !== destinations.defaultName)];
}

// The default printer first, then every other queue of the scheduler.
function checkPrinterList(printers, who) {
  const expected = expectedPrinterList();
  const same = Array.isArray(printers) && printers.length === expected.length && printers[0] === expected[0] &&
    // As JSON: names may hold "|", so joined names could match wrongly split ones.
    JSON.stringify([...printers].sort()) === JSON.stringify([...expected].sort());
  if (!same) throw new Error(`${who} got ${JSON.stringify(printers)}, the scheduler has ${JSON.stringify(expected)}`);
}

// Waits until a window area shows the same, not blank, pixels twice in a
// row: the window is painted and so handles input.
async function waitUntilPainted(window, area) {
  let previous = null;
  await waitFor('the window to be painted', async () => {
    const current = await display.pixels(window, area);
    const painted = current.some((byte) => byte !== current[0]);
    const steady = previous !== null && previous.equals(current);
    previous = current;
    return painted && steady;
  }, { timeoutMs: 10000, intervalMs: 100 });
  return previous;
}

// ---------------------------------------------------------------- the client module

// The placement the module page gives its picture, in inches.
const PICTURE_PLACEMENT = { left: 1, top: 1, right: 4, bottom: 3 };
const PICTURE_SIZE = { width: 30, height: 20 };
// In inches: a pixel of the page at 50 dots per inch, and more than any
// printer's margin.
const PLACEMENT_TOLERANCE = 0.05;
const MAX_PRINTER_MARGIN = 0.5;
// Every byte value, so nothing on the way may treat the data as text.
const RAW_PAYLOAD = Buffer.concat([
  Buffer.from('^XA^FO50,50^A0N,40^FDPellora module^FS^XZ\r\n', 'latin1'),
  Buffer.from(Array.from({ length: 256 }, (_, i) => 255 - i)),
]);
const LETTER = makePdf('Pellora client module letter');
// What the program tells about a network target that is no printer port.
const refusedMessage = (port) =>
  `Pellora prints to network printers only on printer ports (9100-9109). 127.0.0.1:${port} is not one; ` +
  'an administrator can add ports with NetworkPrinterPorts in plra.config.';
const CANCELLED_MESSAGE = 'The print job was cancelled by the user.';

// A loopback port nothing listens on (and no printer port).
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function moduleChecksUrl() {
  pages.files.set('/fixtures/raw.bin', RAW_PAYLOAD);
  pages.files.set('/fixtures/letter.pdf', LETTER);
  pages.files.set('/fixtures/logo.png', makePng(PICTURE_SIZE.width, PICTURE_SIZE.height));
  labels.jobs.length = 0;
  office.jobs.length = 0;
  const query = new URLSearchParams({
    blocked: sites.blocked.origin,
    closedPort: String(await closedPort()),
    placement: JSON.stringify(PICTURE_PLACEMENT),
  });
  return `${sites.allowed.origin}/module.html?${query}`;
}

// The first visible window whose title matches, other than those of the
// given sizes; null when none.
async function visibleWindow(titlePattern, notSizes = []) {
  for (const window of await display.search(['--name', titlePattern])) {
    const g = await display.geometry(window).catch(() => null);
    if (g && !notSizes.some((size) => size.width === g.width && size.height === g.height)) return { window, ...g };
  }
  return null;
}

// Escape on a window of the tray program, as a person at the keyboard.
async function escapeWindow(what, find, timeoutMs = 30000) {
  const found = await waitFor(what, find, { timeoutMs });
  await waitUntilPainted(found.window, { x: 0, y: 0, width: found.width, height: found.height });
  const picture = `${what.replace(/^the /, '').replaceAll(' ', '-')}.png`;
  await display.screenshot(found.window, path.join(screenshotDir, picture));
  await display.xdotool(['windowfocus', '--sync', found.window, 'key', 'Escape']);
  await waitFor(`${what} to close`, async () => !(await find()), { timeoutMs: 10000 });
}

// The module page's refused target shows an error box, and its dialog job
// the print dialog and then a note. The box holds nothing up, so the page's
// dialog job opens the print dialog while the box is still there; the dialog
// takes the input until it is closed. The person at the computer closes each
// with Escape.
async function answerModuleDialogs(browserStartMs) {
  await waitFor('the error box', () => visibleWindow('^Pellora - Error'), { timeoutMs: browserStartMs + 30000 });
  await escapeWindow('the print dialog', () => visibleWindow('^Print$'));
  await escapeWindow('the error box', () => visibleWindow('^Pellora - Error'));
  await escapeWindow('the cancelled note', () => visibleWindow('^Pellora$', [PERMISSION_DIALOG, ABOUT_WINDOW]));
}

// The module page's report, once the dialogs on its way are answered.
async function moduleReport(browserStartMs) {
  const report = pages.waitForReport(browserStartMs + 60000);
  report.catch(() => {}); // awaited below, or reported with the dialogs' failure
  try {
    await answerModuleDialogs(browserStartMs);
  } catch (error) {
    // A page that failed early reports without showing a dialog: it says why.
    const early = await Promise.race([report, null]).catch(() => null);
    throw new Error(`${error.message}; the page reported ${JSON.stringify(early)}`);
  }
  return report;
}

// Where the picture sits on the printed page, in inches from the page's top
// left corner: the box of its pixels on the page at 50 dots per inch.
async function pictureBoxInches(pdf) {
  const dpi = 50;
  const base = path.join(work, 'picture-page');
  fs.writeFileSync(`${base}.pdf`, pdf);
  await run('/usr/bin/pdftoppm', ['-r', String(dpi), '-singlefile', '-f', '1', '-l', '1', `${base}.pdf`, base]);
  const ppm = fs.readFileSync(`${base}.ppm`);
  // "P6 width height 255" then RGB bytes.
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 50).toString('latin1'));
  if (!header) throw new Error('pdftoppm wrote no P6 picture');
  const [width, height] = [Number(header[1]), Number(header[2])];
  const pixels = ppm.subarray(header[0].length);
  let [left, top, right, bottom] = [width, height, -1, -1];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 3;
      // The picture's red field (220, 30, 30); the page is white.
      if (pixels[at] > 150 && pixels[at + 1] < 100 && pixels[at + 2] < 100) {
        left = Math.min(left, x);
        top = Math.min(top, y);
        right = Math.max(right, x + 1);
        bottom = Math.max(bottom, y + 1);
      }
    }
  }
  if (right < 0) throw new Error('the printed page shows no picture');
  return { left: left / dpi, top: top / dpi, right: right / dpi, bottom: bottom / dpi };
}

function expectOutcome(result, what, expected) {
  if (!result || result.error) throw new Error(`${what} rejected: ${JSON.stringify(result && result.error)}`);
  for (const [key, value] of Object.entries(expected)) {
    if (result.value[key] !== value) {
      throw new Error(`${what} resolved as ${JSON.stringify(result.value)}, not ${key} ${JSON.stringify(value)}`);
    }
  }
}

async function checkModuleReport(report, who) {
  if (report.page !== 'module') throw new Error(`${who}: unexpected report ${JSON.stringify(report)}`);
  if (report.connect) throw new Error(`${who} could not connect: ${JSON.stringify(report.connect)}`);

  const blocked = report.blocked.error;
  if (!blocked || !blocked.blocked || blocked.name !== 'PelloraBlockedError' || blocked.code !== 'blocked' ||
    blocked.closeCode !== 403) {
    throw new Error(`${who}: the blocked site's connect gave ${JSON.stringify(report.blocked)}`);
  }

  if (report.printers.error) throw new Error(`${who}: printers() rejected: ${JSON.stringify(report.printers.error)}`);
  checkPrinterList(report.printers.value, `${who}'s printers()`);

  expectOutcome(report.raw, `${who}'s printRaw`, { status: 'printed', printer: 'Labels', member: 0 });
  const [raw] = await labels.waitForJobs(1);
  const twice = Buffer.concat([RAW_PAYLOAD, RAW_PAYLOAD]);
  if (!raw.equals(twice)) {
    throw new Error(`${who}: the device got ${raw.length} bytes, expected ${twice.length} (the data twice)`);
  }

  expectOutcome(report.files, `${who}'s printFiles`, { status: 'printed', printer: 'Office', member: 0 });
  const [letter, picture] = await office.waitForJobs(2, 30000);
  if (!letter.equals(LETTER)) throw new Error(`${who}: the first Office job is not the PDF (${letter.length} bytes)`);
  if (!picture.subarray(0, 5).equals(Buffer.from('%PDF-'))) throw new Error(`${who}: the picture job is not a PDF`);
  // Placements count from the corner of the printable area, which the
  // printer's small margin moves in from the page's: the same shift for
  // both edges of an axis, and the size exactly the placement's.
  const box = await pictureBoxInches(picture);
  const shift = { x: box.left - PICTURE_PLACEMENT.left, y: box.top - PICTURE_PLACEMENT.top };
  const where = `${JSON.stringify(box)} inches on the page, placed at ${JSON.stringify(PICTURE_PLACEMENT)}`;
  if (![shift.x, shift.y].every((s) => s > -PLACEMENT_TOLERANCE && s < MAX_PRINTER_MARGIN) ||
    Math.abs(box.right - PICTURE_PLACEMENT.right - shift.x) > PLACEMENT_TOLERANCE ||
    Math.abs(box.bottom - PICTURE_PLACEMENT.bottom - shift.y) > PLACEMENT_TOLERANCE) {
    throw new Error(`${who}: the picture is printed at ${where}`);
  }
  console.log(`     ${who}: the picture is printed at ${where}`);

  expectOutcome(report.refused, `${who}'s job for a port that is no printer's`, {
    status: 'failed',
    reason: 'network-port-not-allowed',
    message: refusedMessage(report.refusedPort),
  });
  expectOutcome(report.dialog, `${who}'s job for the print dialog`, {
    status: 'cancelled',
    reason: 'dialog-cancelled',
    message: CANCELLED_MESSAGE,
  });
}

// ---------------------------------------------------------------- scenarios

// A scenario the machine cannot run (not a failure of Pellora).
class Skip extends Error {}

const scenarios = [];
const scenario = (name, body) => scenarios.push({ name, body });
const countOf = (text, part) => text.split(part).length - 1;

let sites;
let destinations;
let labels;
let office;

function startPlra() {
  return new Program('plra', options.plra, [], { env: sessionEnv(), logDir });
}

scenario('first start makes the certificate vault', async () => {
  for (const file of vaultFiles) if (fs.existsSync(file)) throw new Error(`${file} exists before the first start`);
  plra = startPlra();
  const stillRunning = () => {
    if (plra.exited) throw new Error(`plra ended: ${JSON.stringify(plra.result)}\n${plra.log()}`);
    return true;
  };
  await waitFor('the vault files', () =>
    stillRunning() && vaultFiles.every((f) => fs.existsSync(f) && fs.statSync(f).size > 0), { timeoutMs: 30000 });
  await waitFor(`plra to listen on port ${SERVICE_PORT}`, () => stillRunning() && isListening(SERVICE_PORT), {
    timeoutMs: 30000,
  });
  // The icon docks in the tray host, which then grows to hold it.
  await waitFor('the tray icon in the tray host', async () => (await display.geometry(display.trayWindow)).width >= 16, {
    timeoutMs: 15000,
  });
});

async function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    chromiumSandbox: false,
    headless: true,
    args: CHROMIUM_FLAGS,
    env: sessionEnv({ withDisplay: false }),
    timeout: 60000,
  });
}

scenario('the first start puts the authority into Chromium\'s and Firefox\'s databases, with no menu step', async () => {
  for (const database of [`sql:${sharedNssDb}`, `sql:${firefoxProfile}`]) {
    await waitFor(`the authority trusted in ${database}`, async () => (await certificateTrust(database)) === 'C,,', {
      timeoutMs: 30000,
    });
  }
});

scenario('plra --reinstall-certificates installs the authority into Chromium\'s and Firefox\'s databases', async () => {
  const installer = new Program('plra-reinstall-certificates', options.plra, ['--reinstall-certificates'], {
    env: sessionEnv(),
    logDir,
  });
  const result = await installer.waitForExit(60000);
  if (result.code !== 0) throw new Error(`exit ${JSON.stringify(result)}:\n${installer.log()}`);
  for (const database of [`sql:${sharedNssDb}`, `sql:${firefoxProfile}`]) {
    const trust = await certificateTrust(database);
    if (trust !== 'C,,') throw new Error(`${database}: trust of "${AUTHORITY_NICKNAME}" is ${trust}`);
  }
});

scenario('Chromium trusts wss://localhost:20443 without certificate flags', async () => {
  // Started only now: a browser that already failed a certificate keeps failing it.
  browser = await launchChromium();
  const page = await openPage(sites.allowed);
  const outcome = await page.evaluate(() => pellora.connect().catch((error) => error.message));
  await page.close();
  if (outcome !== 'open') throw new Error(`the page could not connect: ${outcome}`);
});

// The tray icon's notification: without a notification service Qt draws it
// as a short window of the program's own beside the tray, titled as the program.
const NOTIFICATION_MAX_HEIGHT = 150;
async function trayNotification() {
  // Searched by class: the notification has no WM_NAME for a search by name to match.
  for (const window of await display.search(['--classname', 'plra'])) {
    const g = await display.geometry(window).catch(() => null);
    if (!g || g.width <= 100 || g.height <= 30 || g.height >= NOTIFICATION_MAX_HEIGHT) continue;
    const name = await display.xdotool(['getwindowname', window]).catch(() => '');
    if (name.trim() === 'Pellora') return { window, ...g };
  }
  return null;
}

scenario('a Chromium that does not trust the authority is named once an hour, and its notification reconfigures', async () => {
  const untrustingHome = path.join(work, 'untrusting-home');
  await makeEmptyNssDatabase(path.join(untrustingHome, '.pki/nssdb'));
  const untrusting = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    chromiumSandbox: false,
    headless: true,
    args: CHROMIUM_FLAGS,
    env: { ...sessionEnv({ withDisplay: false }), HOME: untrustingHome },
    timeout: 60000,
  });
  const refusedLine = 'Chromium refused the connection: it does not trust Pellora\'s certificate';
  try {
    for (const attempt of [1, 2]) {
      const page = await untrusting.newPage();
      await page.goto(`${sites.allowed.origin}/`);
      await page.waitForFunction(() => document.getElementById('status').textContent === 'ready');
      const outcome = await page.evaluate(() => pellora.connect().catch((error) => error.message));
      await page.close();
      if (outcome === 'open') throw new Error('a browser without the authority connected');
      await waitFor(`plra to name Chromium after attempt ${attempt}`, () => countOf(plra.log(), refusedLine) >= 1, {
        timeoutMs: 10000,
      });
    }
  } finally {
    await untrusting.close();
  }
  const lines = countOf(plra.log(), refusedLine);
  if (lines !== 1) throw new Error(`plra named Chromium ${lines} times within the hour:\n${plra.log()}`);
  const notice = await waitFor('the tray notification', trayNotification, { timeoutMs: 15000 });
  await waitUntilPainted(notice.window, { x: 0, y: 0, width: notice.width, height: notice.height });
  await display.screenshot(notice.window, path.join(screenshotDir, 'untrusted-browser-notification.png'));
  // A click on it reconfigures the certificates, whose report closes with Escape.
  await display.click(notice.x + Math.floor(notice.width / 2), notice.y + Math.floor(notice.height / 2));
  // The report is a box of the program's titled alike: told apart by its size.
  const report = async () => {
    const found = await trayNotification();
    return found && !(found.width === notice.width && found.height === notice.height) ? found : null;
  };
  await escapeWindow('the reconfigure report', report);
  await waitFor('the notification to close', async () => !(await trayNotification()), { timeoutMs: 10000 });
});

scenario('"get_printers" matches the scheduler', async () => {
  const page = await openPage(sites.allowed);
  const printers = await page.evaluate(async () => {
    await pellora.connect();
    return pellora.printers();
  });
  await page.close();
  checkPrinterList(printers, 'the Chromium page');
});

scenario('a raw job from an allowed site arrives byte for byte with its copies', async () => {
  // Every byte value, so nothing on the way may treat the data as text.
  const payload = Buffer.concat([
    Buffer.from('^XA^FO50,50^A0N,40^FDPellora e2e^FS^XZ\r\n', 'latin1'),
    Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  ]);
  const data = Buffer.concat([Buffer.from('PCC=2|'), payload]);
  const page = await openPage(sites.allowed);
  await page.evaluate(async (base64) => {
    await pellora.connect();
    pellora.sendJobBytes('Labels', base64);
  }, data.toString('base64'));
  const [printed] = await labels.waitForJobs(1);
  await page.close();
  const expected = Buffer.concat([payload, payload]);
  if (!printed.equals(expected)) {
    throw new Error(`device got ${printed.length} bytes, expected ${expected.length} (the data twice)`);
  }
  labels.jobs.length = 0;
});

scenario('a site in neither list is asked about; "Allow" with "Don\'t ask again" prints and remembers it', async () => {
  const commands = '^XA^FO20,20^A0N,30^FDAsked first^FS^XZ';
  const page = await openPage(sites.unknown);
  await page.evaluate(async (text) => {
    await pellora.connect();
    pellora.sendRawJob('Labels', text, 1); // README's buildRawJob
  }, commands);

  const dialog = await waitFor('the permission dialog', () =>
    display.findWindow('Pellora', PERMISSION_DIALOG.width, PERMISSION_DIALOG.height), { timeoutMs: 15000 });
  await new Promise((resolve) => setTimeout(resolve, PERMISSION_INPUT_DELAY_MS));
  const before = await waitUntilPainted(dialog.window, REMEMBER_BOX);
  await display.click(dialog.x + REMEMBER_BOX.x + 8, dialog.y + REMEMBER_BOX.y + REMEMBER_BOX.height / 2);
  await waitFor('the check box to show its tick', async () =>
    !(await display.pixels(dialog.window, REMEMBER_BOX)).equals(before), { timeoutMs: 10000 });
  await display.screenshot(dialog.window, path.join(screenshotDir, 'permission-dialog.png'));
  await display.click(dialog.x + ALLOW_BUTTON_CENTRE.x, dialog.y + ALLOW_BUTTON_CENTRE.y);
  await waitFor('the dialog to close', async () =>
    !(await display.findWindow('Pellora', PERMISSION_DIALOG.width, PERMISSION_DIALOG.height)), { timeoutMs: 10000 });

  const [printed] = await labels.waitForJobs(1);
  await page.close();
  if (printed.toString('latin1') !== commands) throw new Error(`device got ${JSON.stringify(printed.toString('latin1'))}`);
  const allowList = fs.readFileSync(path.join(settingsDir, 'white_list'), 'utf8').split(/\r?\n/);
  if (!allowList.includes(sites.unknown.key)) {
    throw new Error(`white_list lacks ${sites.unknown.key}: ${JSON.stringify(allowList)}`);
  }
  labels.jobs.length = 0;
});

scenario('a blocked site\'s page sees close code 403', async () => {
  const page = await openPage(sites.blocked);
  // Pellora may accept the WebSocket first and then close it: either way the
  // page learns the code.
  const code = await page.evaluate(() => {
    pellora.connect().catch(() => {});
    return pellora.closed;
  });
  await page.close();
  if (code !== 403) throw new Error(`close code ${code}`);
});

scenario('a zip job with a PDF and a placed PNG prints both, in their order', async () => {
  const pdf = makePdf('Pellora end-to-end letter');
  const png = makePng(30, 20);
  // Archive order differs from print order: the names decide.
  pages.files.set('/job.zip', makeZip([
    { name: '2,1,logo PX=1 PY=1 PW=4 PH=3.png', data: png },
    { name: '1,1,letter.pdf', data: pdf },
  ]));
  const page = await openPage(sites.allowed);
  await page.evaluate(async () => {
    await pellora.connect();
    await pellora.sendZipFrom('Office', '/job.zip');
  });
  const [first, second] = await office.waitForJobs(2, 30000);
  await page.close();
  if (!first.equals(pdf)) throw new Error(`first job is not the PDF (${first.length} bytes)`);
  if (!second.subarray(0, 5).equals(Buffer.from('%PDF-'))) throw new Error('second job is not a PDF');
  // The picture travels at its own size, placed from (1, 1) to the edges
  // (4, 3) in inches: 30 x 20 pixels over 3 x 2 inches is 10 pixels per inch.
  const pictureFile = path.join(work, 'picture-job.pdf');
  fs.writeFileSync(pictureFile, second);
  const list = (await run('/usr/bin/pdfimages', ['-list', pictureFile])).stdout.split('\n').slice(2).filter(Boolean);
  const images = list.map((line) => line.trim().split(/\s+/));
  // Columns: page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
  const placed = images.find((f) => f[3] === '30' && f[4] === '20');
  if (!placed) throw new Error(`no 30x20 picture in the printed PDF:\n${list.join('\n')}`);
  const [xppi, yppi] = [Number(placed[12]), Number(placed[13])];
  if (Math.abs(xppi - 10) > 1 || Math.abs(yppi - 10) > 1) throw new Error(`picture at ${xppi}x${yppi} ppi, expected 10x10`);
});

// Headless Firefox takes a while to start; the first print comes after that.
const FIREFOX_START_MS = 30000;
const MODULE_CHECKS = 'printers, raw and file jobs, blocked site, refused target, cancelled dialog';

scenario(`the client module in Chromium: ${MODULE_CHECKS}`, async () => {
  const page = await browser.newPage();
  try {
    await page.goto(await moduleChecksUrl());
    await checkModuleReport(await moduleReport(0), 'the Chromium page');
  } finally {
    await page.close();
  }
});

scenario('"Recent Jobs..." in the tray menu lists the jobs of jobs.log, a failed one with its error', async () => {
  // A job for a printer that is not installed fails; its error box waits for OK.
  const page = await openPage(sites.allowed);
  await page.evaluate(async () => {
    await pellora.connect();
    pellora.sendRawJob('No_Such_Printer', '^XA^XZ', 1);
  });
  const box = await waitFor('the error box', async () => (await display.search(['--name', '^Pellora - Error$']))[0], {
    timeoutMs: 15000,
  });
  await display.xdotool(['windowfocus', '--sync', box]);
  await display.xdotool(['key', 'Return']);
  await waitFor('the error box to close', async () => (await display.search(['--name', '^Pellora - Error$'])).length === 0,
    { timeoutMs: 10000 });
  await page.close();

  const logFile = path.join(settingsDir, 'jobs.log');
  const readLog = () => fs.readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => line.split('\t'));
  // Fields: time, site, target, printer, bytes, copies, status, error.
  const entries = await waitFor('the failed job in jobs.log', () => {
    const all = readLog();
    return all.length > 0 && all[all.length - 1][6] === 'failed' ? all : null;
  }, { timeoutMs: 10000 });
  const printed = entries.filter((e) => e.length === 8 && e[6] === 'printed');
  if (printed.length < 3) throw new Error(`jobs.log holds ${JSON.stringify(entries)}`);
  const failed = entries[entries.length - 1];
  if (failed[2] !== 'printer No_Such_Printer' || failed[7] === '') throw new Error(`failed entry: ${JSON.stringify(failed)}`);
  if ((fs.statSync(logFile).mode & 0o777) !== 0o600) throw new Error('jobs.log is readable by others');

  const menu = await openTrayMenu();
  await waitUntilPainted(menu.window, { x: 0, y: 0, width: menu.width, height: menu.height });
  // Down to About, "Reconfigure SSL Certificates..." and "Recent Jobs...".
  await display.xdotool(['key', 'Down', 'Down', 'Down', 'Return']);
  const { title, width, height } = RECENT_JOBS_WINDOW;
  const window = await waitFor('the Recent Jobs window', () => display.findWindow(title, width, height), {
    timeoutMs: 10000,
  });
  await waitFor('the menu to close', async () => !(await trayMenu()), { timeoutMs: 10000 });
  await waitUntilPainted(window.window, { x: 0, y: 0, width, height });
  await display.screenshot(window.window, path.join(screenshotDir, 'recent-jobs.png'));
  await display.xdotool(['key', 'Escape']);
  await waitFor('the Recent Jobs window to close', async () => !(await display.findWindow(title, width, height)), {
    timeoutMs: 10000,
  });
});

scenario('Firefox ESR with a *.default-release profile trusts the authority and connects', async () => {
  const firefox = new Program('firefox', '/usr/bin/firefox-esr',
    ['--headless', '--no-remote', '--profile', firefoxProfile, `${sites.allowed.origin}/?report`], {
      env: { ...sessionEnv({ withDisplay: false }), MOZ_CRASHREPORTER_DISABLE: '1' },
      logDir,
    });
  try {
    const report = await pages.waitForReport(90000);
    if (report.error) throw new Error(`the Firefox page failed: ${JSON.stringify(report)}`);
    checkPrinterList(report.printers, 'the Firefox page');
  } finally {
    await firefox.stop();
  }
});

scenario(`the client module in Firefox: ${MODULE_CHECKS}`, async () => {
  const firefox = new Program('firefox-module', '/usr/bin/firefox-esr',
    ['--headless', '--no-remote', '--profile', firefoxProfile, await moduleChecksUrl()], {
      env: { ...sessionEnv({ withDisplay: false }), MOZ_CRASHREPORTER_DISABLE: '1' },
      logDir,
    });
  try {
    await checkModuleReport(await moduleReport(FIREFOX_START_MS), 'the Firefox page');
  } finally {
    await firefox.stop();
  }
});

// ---------------------------------------------------------------- the client module in steps

// A printer port where nothing listens in the suite's namespace.
const SILENT_PRINTER_PORT = 9109;
// Jobs that cannot print, each through its real fault, with the reason the
// page must get. `archive`: entry names of a zip the page builds with the
// module's builders (the client itself zips only well-named files).
const FAILING_JOBS = [
  { reason: 'printer-not-found', target: { printer: 'No_Such_Printer' } },
  { reason: 'printer-name-case', target: { printer: 'labels' } },
  { reason: 'network-refused', target: { network: { address: '127.0.0.1', port: SILENT_PRINTER_PORT } } },
  { reason: 'network-port-not-allowed', target: { network: { address: '127.0.0.1', port: 25 } } },
  { reason: 'network-address-not-allowed', target: { network: { address: '0.0.0.0', port: 9100 } } },
  { reason: 'too-many-copies', target: { printer: 'Labels' }, copies: 10000 },
  { reason: 'folder-in-archive', target: { printer: 'Office' }, archive: ['sub/1,1,letter.pdf'] },
  { reason: 'invalid-file-name', target: { printer: 'Office' }, archive: ['letter.pdf'] },
];
// A queue name the old "|"-joined printer list could not carry.
const PIPE_PRINTER = 'A|B';
// From the new start of plra to the reconnected page's job printed.
const RECONNECT_PRINT_MS = 3000;
const AFTER_RESTART = '^XA^FDPrinted after the restart^FS^XZ\n';
const BLOCK_BUTTON_CENTRE = { x: 320 + 52, y: 184 + 16 };

const permissionDialog = () => display.findWindow('Pellora', PERMISSION_DIALOG.width, PERMISSION_DIALOG.height);

// Answers the next site question with a click on a button. Its buttons take
// input only a second after the dialog appeared, so the click is repeated
// while this same dialog (by its window) is still there, where it is now;
// each time a pixel aside, as xdotool's --sync waits long for a pointer that
// is already where it is sent.
async function answerSiteQuestion(button, timeoutMs) {
  const { window } = await waitFor('the permission dialog', permissionDialog, { timeoutMs });
  let clicks = 0;
  await waitFor('the permission dialog to take the click and close', async () => {
    if (!(await display.search(['--name', '^Pellora$'])).includes(window)) return true;
    const at = await display.geometry(window).catch(() => null);
    if (at) await display.click(at.x + button.x + (clicks++ % 2), at.y + button.y);
    return false;
  }, { timeoutMs: 10000, intervalMs: 250 });
}

async function noQuestion() {
  if (await permissionDialog()) throw new Error('Pellora asked about the site again on the same connection');
}

function stepsUrl() {
  pages.files.set('/fixtures/letter.pdf', LETTER);
  const allowed = `${sites.allowed.origin}/steps.html?${new URLSearchParams({ part: 'allowed', afterRestart: AFTER_RESTART })}`;
  return `${sites.asked.origin}/steps.html?${new URLSearchParams({ part: 'question', next: allowed })}`;
}

async function waitForTrayIcon(program) {
  await waitFor('the new tray icon in the tray host', async () => {
    const tray = await display.geometry(display.trayWindow);
    for (const window of await display.search(['--pid', String(program.pid)])) {
      const g = await display.geometry(window).catch(() => null);
      if (g && g.width >= 16 && g.x >= tray.x && g.x < tray.x + tray.width) return true;
    }
    return false;
  }, { timeoutMs: 15000 });
}

// Three scenarios on one page of the steps (page/module-steps.mjs), opened by
// `open(url)`, which resolves with a function that closes it.
function stepScenarios(who, open, startMs) {
  let closePage = async () => {};

  scenario(`the client module in ${who}: "Allow" asks once per connection, and again on a new one`, async () => {
    labels.jobs.length = 0;
    closePage = await open(stepsUrl());
    await answerSiteQuestion(ALLOW_BUTTON_CENTRE, startMs + 15000);
    // Three calls wait on that one answer; a second question would hold one.
    const once = await pages.waitForStep('asked-once', { timeoutMs: 15000, watch: noQuestion });
    once.outcomes.forEach((outcome, n) =>
      expectOutcome({ value: outcome }, `${who}'s print call ${n + 1}`, { status: 'printed', reason: '', printer: 'Labels' }));
    const printed = (await labels.waitForJobs(3)).map((job) => job.toString('latin1')).sort();
    if (JSON.stringify(printed) !== JSON.stringify(['question 1\n', 'question 2\n', 'question 3\n'])) {
      throw new Error(`${who}: the device got ${JSON.stringify(printed)}`);
    }
    once.reply();
    await answerSiteQuestion(BLOCK_BUTTON_CENTRE, 15000);
    const again = await pages.waitForStep('asked-again', { timeoutMs: 15000 });
    expectOutcome({ value: again.refused }, `${who}'s call on the new connection`, { status: 'refused', reason: 'site-refused' });
    again.reply();
    const list = fs.readFileSync(path.join(settingsDir, 'white_list'), 'utf8') +
      fs.readFileSync(path.join(settingsDir, 'black_list'), 'utf8');
    if (list.includes(sites.asked.key)) throw new Error(`an answer for ${sites.asked.key} was remembered`);
  });

  scenario(`the client module in ${who}: each reason of a failed job through its real fault; printers with "|"`, async () => {
    if (isListening(SILENT_PRINTER_PORT)) throw new Error(`something listens on port ${SILENT_PRINTER_PORT}`);
    if (!cups.captures.has(PIPE_PRINTER)) {
      await cups.addCaptureQueue(PIPE_PRINTER);
      destinations = await cups.destinations();
    }
    const ready = await pages.waitForStep('reasons-ready', { timeoutMs: 15000 });
    ready.reply({ cases: FAILING_JOBS });
    const reasons = await pages.waitForStep('reasons', { timeoutMs: 30000 });
    if (reasons.printerList.error) throw new Error(`${who}: printerList() rejected: ${JSON.stringify(reasons.printerList.error)}`);
    const list = reasons.printerList.value;
    checkPrinterList(list.map((printer) => printer.name), `${who}'s printerList()`);
    if (!list.some((printer) => printer.name === PIPE_PRINTER) || !list[0].default ||
      list.filter((printer) => printer.default).length !== 1) {
      throw new Error(`${who}: printerList() gave ${JSON.stringify(list)}`);
    }
    FAILING_JOBS.forEach(({ reason, target, copies, archive }, n) =>
      expectOutcome(reasons.outcomes[n], `${who}'s job for ${JSON.stringify({ target, copies, archive })}`,
        { status: 'failed', reason }));

    await cups.stopScheduler();
    reasons.reply();
    const down = await pages.waitForStep('scheduler-down', { timeoutMs: 30000 });
    await cups.launch();
    expectOutcome(down.down, `${who}'s job while the scheduler is down`, { status: 'failed', reason: 'scheduler-unavailable' });
    if (down.printers.error?.code !== 'scheduler-unavailable') {
      throw new Error(`${who}: printers() while the scheduler is down gave ${JSON.stringify(down.printers)}`);
    }
    const back = await cups.destinations();
    if (JSON.stringify(back) !== JSON.stringify(destinations)) {
      throw new Error(`the scheduler came back with ${JSON.stringify(back)}, not ${JSON.stringify(destinations)}`);
    }
    down.reply();
  });

  scenario(`the client module in ${who}: after kill -9 and a new start of plra it reconnects and prints within ` +
    `${RECONNECT_PRINT_MS / 1000} s`, async () => {
    try {
      const ready = await pages.waitForStep('reconnect-ready', { timeoutMs: 15000 });
      if (ready.state !== 'open') throw new Error(`${who}: the client is ${ready.state}`);
      labels.jobs.length = 0;
      process.kill(-plra.pid, 'SIGKILL');
      await plra.waitForExit(10000);
      ready.reply();
      // The page saw the connection end, and a call then rejected at once:
      // no plra runs until this step.
      const closed = await pages.waitForStep('closed', { timeoutMs: 15000 });
      const [close] = closed.events;
      // 1006: the connection broke, no close frame came.
      if (closed.events.length !== 1 || close.code !== 1006 || close.state !== 'connecting' || !close.reconnect ||
        close.error.code !== 'connection-lost' || closed.closedCall.error?.code !== 'connection-lost') {
        throw new Error(`${who}: after the kill the page saw ${JSON.stringify(closed)}`);
      }
      const started = Date.now();
      plra = startPlra();
      closed.reply();
      const reconnected = await pages.waitForStep('reconnected', { timeoutMs: 30000 });
      const took = Date.now() - started;
      expectOutcome(reconnected.printed, `${who}'s print call after the reconnection`, { status: 'printed', printer: 'Labels' });
      const order = reconnected.events.map((event) => `${event.type}:${event.state}`).join(' ');
      if (order !== 'close:connecting open:open printed:open') throw new Error(`${who}: the client went ${order}`);
      const [job] = await labels.waitForJobs(1);
      if (job.toString('latin1') !== AFTER_RESTART) throw new Error(`${who}: the device got ${JSON.stringify(job.toString('latin1'))}`);
      console.log(`     ${who}: printed ${took} ms after plra started again`);
      if (took > RECONNECT_PRINT_MS) throw new Error(`${who}: printed only ${took} ms after plra started again`);
      reconnected.reply();
      await waitForTrayIcon(plra);
    } finally {
      await closePage();
    }
  });
}

stepScenarios('Chromium', async (url) => {
  const page = await browser.newPage();
  await page.goto(url);
  return () => page.close();
}, 0);

stepScenarios('Firefox', async (url) => {
  const firefox = new Program('firefox-steps', '/usr/bin/firefox-esr',
    ['--headless', '--no-remote', '--profile', firefoxProfile, url], {
      env: { ...sessionEnv({ withDisplay: false }), MOZ_CRASHREPORTER_DISABLE: '1' },
      logDir,
    });
  return () => firefox.stop();
}, FIREFOX_START_MS);

scenario('the tray menu opens and "About" shows the About window', async () => {
  const menu = await openTrayMenu();
  await waitUntilPainted(menu.window, { x: 0, y: 0, width: menu.width, height: menu.height });
  await display.screenshot('root', path.join(screenshotDir, 'tray-menu.png'));
  // Keyboard within the open menu: the first enabled item is About.
  await display.xdotool(['key', 'Down', 'Return']);
  const about = await waitFor('the About window', () =>
    display.findWindow('Pellora', ABOUT_WINDOW.width, ABOUT_WINDOW.height), { timeoutMs: 10000 });
  await waitFor('the menu to close', async () => !(await trayMenu()), { timeoutMs: 10000 });
  await display.screenshot(about.window, path.join(screenshotDir, 'about-window.png'));
  // A click on the window hides it again.
  await display.click(about.x + 40, about.y + 40);
  await waitFor('the About window to hide', async () =>
    !(await display.findWindow('Pellora', ABOUT_WINDOW.width, ABOUT_WINDOW.height)), { timeoutMs: 10000 });
});

scenario('Quit in the tray menu ends plra with status 200', async () => {
  await browser.close();
  browser = null;
  const menu = await openTrayMenu();
  await waitUntilPainted(menu.window, { x: 0, y: 0, width: menu.width, height: menu.height });
  // Quit is the last item, about 22 pixels high: a click on its middle.
  await display.click(menu.x + Math.floor(menu.width / 2), menu.y + menu.height - QUIT_FROM_MENU_BOTTOM);
  const result = await plra.waitForExit(15000);
  if (result.code !== QUIT_STATUS) throw new Error(`plra ended with ${JSON.stringify(result)}:\n${plra.log()}`);
});

scenario('plra_daemon --run starts /usr/bin/plra and starts it again after kill -9', async () => {
  // Its own network namespace (a port 20443 that nothing of the earlier
  // scenarios ever used) and mount namespace, where an overlay puts the
  // built plra at /usr/bin/plra without touching the machine.
  const overlay = path.join(work, 'overlay');
  fs.mkdirSync(overlay);
  // A tmpfs holds the overlay's own directories: an overlay cannot take its
  // upper directory from another overlay (as a container's root often is).
  const script = `set -eu
cannot() { echo "cannot $1" >&2; exit ${CANNOT_MOUNT}; }
ip link set lo up
mount --make-rprivate / || cannot "make the mounts private"
mount -t tmpfs tmpfs "$1" || cannot "mount a tmpfs"
mkdir "$1/upper" "$1/work"
cp "$2" "$1/upper/plra"
mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1/upper,workdir=$1/work" /usr/bin ||
  cannot "mount an overlay on /usr/bin"
exec "$3" --run
`;
  const daemon = new Program('plra_daemon', '/usr/bin/unshare',
    ['-n', '-m', '/bin/bash', '-c', script, 'watchdog', overlay, options.plra, options.daemon],
    { env: sessionEnv(), logDir });

  const childPlra = () => {
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (parent === daemon.pid && fs.readlinkSync(`/proc/${entry}/exe`) === '/usr/bin/plra') return Number(entry);
      } catch {
        // gone meanwhile
      }
    }
    return null;
  };
  const servingPlra = (what, other) => waitFor(what, () => {
    if (daemon.exited && daemon.result.code === CANNOT_MOUNT) throw new Skip(daemon.log().trim());
    if (daemon.exited) throw new Error(`the daemon ended: ${JSON.stringify(daemon.result)}\n${daemon.log()}`);
    const pid = childPlra();
    return pid && pid !== other && isListening(SERVICE_PORT, pid) ? pid : null;
  }, { timeoutMs: 30000, intervalMs: 100 });

  const first = await servingPlra('the daemon to start /usr/bin/plra and plra to serve', null);
  process.kill(first, 'SIGKILL');
  const second = await servingPlra('the daemon to start plra again', first);

  // SIGTERM to the daemon alone: it ends, and takes its plra with it.
  process.kill(daemon.pid, 'SIGTERM');
  const result = await daemon.waitForExit(15000);
  if (result.code !== 0) throw new Error(`the daemon ended with ${JSON.stringify(result)}:\n${daemon.log()}`);
  await waitFor('plra to end with its daemon', () => !isAlive(second), { timeoutMs: 10000 });
});

const NO_TRAY_NOTICE = 'No system tray was found';

// The program's own window: titled as the program, and not the About window.
async function programWindow() {
  for (const window of await display.search(['--name', '^Pellora$'])) {
    const g = await display.geometry(window).catch(() => null);
    if (g && !(g.width === ABOUT_WINDOW.width && g.height === ABOUT_WINDOW.height)) return window;
  }
  return null;
}

scenario('without a tray host plra serves, says so once, and a second plra opens its window and ends with 0', async () => {
  await display.trayer.stop();
  await waitFor('the tray host to go', async () => (await display.search(['--class', 'trayer'])).length === 0, {
    timeoutMs: 10000,
  });
  plra = startPlra();
  await waitFor(`plra to listen on port ${SERVICE_PORT}`, () => {
    if (plra.exited) throw new Error(`plra ended: ${JSON.stringify(plra.result)}\n${plra.log()}`);
    return isListening(SERVICE_PORT);
  }, { timeoutMs: 30000 });
  const window = await waitFor('the program window with its notice', programWindow, { timeoutMs: 15000 });
  await display.screenshot(window, path.join(screenshotDir, 'no-tray-window.png'));

  browser = await launchChromium();
  labels.jobs.length = 0;
  const page = await openPage(sites.allowed);
  await page.evaluate(async () => {
    await pellora.connect();
    pellora.sendRawJob('Labels', '^XA^FDNo tray^FS^XZ', 1);
  });
  const [printed] = await labels.waitForJobs(1);
  await page.close();
  if (printed.toString('latin1') !== '^XA^FDNo tray^FS^XZ') throw new Error(`the device got ${printed.toString('latin1')}`);
  labels.jobs.length = 0;

  // Hidden as a person would close it; the second start brings it back.
  await display.xdotool(['windowunmap', '--sync', window]);
  const second = await run(options.plra, [], { env: sessionEnv(), timeoutMs: 20000, check: false });
  if (second.code !== 0) throw new Error(`the second plra ended with ${second.code}: ${second.stderr}`);
  const reopened = await waitFor('the running program to open its window again', programWindow, { timeoutMs: 15000 });
  await display.screenshot(reopened, path.join(screenshotDir, 'no-tray-second-start.png'));
  if (!isListening(SERVICE_PORT, plra.pid) || plra.exited) throw new Error('the first plra no longer serves');
  const notices = countOf(plra.log(), NO_TRAY_NOTICE);
  if (notices !== 1) throw new Error(`plra said ${notices} times that there is no tray:\n${plra.log()}`);
  await browser.close();
  browser = null;
  await plra.stop();
});

const expectPrinted = (outcome, what) => {
  if (outcome?.status !== 'printed') throw new Error(`${what} ended as ${JSON.stringify(outcome)}`);
};

// Prints the text as a raw job to the default printer from a page of the
// allowed site, through the client module with its default ports.
async function printThroughModule(context, text) {
  const page = await context.newPage();
  try {
    await page.goto(`${sites.allowed.origin}/`);
    return await page.evaluate(async (data) => {
      const { connect } = await import('/pellora.mjs');
      const client = await connect();
      try {
        return await client.printRaw({ default: true }, data);
      } finally {
        await client.close();
      }
    }, text);
  } finally {
    await page.close();
  }
}

scenario('two accounts, each with its own display, program and browser, print at once to their own default printers', async () => {
  const accounts = [];
  const displays = [];
  const contexts = [];
  // A copy every account may run: the build may sit in a private home.
  const sharedPlra = path.join(work, 'plra');
  fs.copyFileSync(options.plra, sharedPlra);
  fs.chmodSync(sharedPlra, 0o755);
  try {
    for (const [index, suffix] of ['a', 'b'].entries()) {
      const account = await LocalAccount.create(work, suffix);
      accounts.push(account);
      account.queue = `Till_${suffix.toUpperCase()}`;
      account.capture = await cups.addCaptureQueue(account.queue);
      account.writeFile('.cups/lpoptions', `Default ${account.queue}\n`);
      account.writeFile('.corvessa/plra/white_list', `${sites.allowed.key}\n`);
      await makeEmptyNssDatabase(path.join(account.home, '.pki/nssdb'));
      account.own('.pki');
      fs.mkdirSync(path.join(account.home, 'chromium'));
      account.own('chromium');
      const accountDisplay = new VirtualDisplay(logDir);
      await accountDisplay.start();
      displays.push(accountDisplay);
      account.env = cups.clientEnv({
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        HOME: account.home,
        USER: account.name,
        LOGNAME: account.name,
        LANG: 'C.UTF-8',
        XDG_RUNTIME_DIR: account.runtimeDir,
      });
      // One after the other, so that the first account takes the first port.
      account.plra = account.start('plra', sharedPlra, [], {
        env: { ...account.env, DISPLAY: accountDisplay.display },
        logDir,
      });
      const port = SERVICE_PORT + index;
      await waitFor(`${account.name}'s plra to listen on port ${port}`, () => {
        if (account.plra.exited) throw new Error(`plra of ${account.name} ended:\n${account.plra.log()}`);
        return listenerAccount(port) === account.uid;
      }, { timeoutMs: 30000 });
      await waitFor(`the authority in ${account.name}'s database`, async () =>
        (await certificateTrust(`sql:${path.join(account.home, '.pki/nssdb')}`)) === 'C,,', { timeoutMs: 30000 });
    }
    for (const account of accounts) {
      contexts.push(await chromium.launchPersistentContext(path.join(account.home, 'chromium'), {
        executablePath: account.wrapper(work, '/usr/bin/chromium'),
        chromiumSandbox: false,
        headless: true,
        args: CHROMIUM_FLAGS,
        env: account.env,
        timeout: 60000,
      }));
    }

    const label = (account, what) => `^XA^FD${what} from ${account.name}^FS^XZ`;
    const outcomes = await Promise.all(accounts.map((account, i) => printThroughModule(contexts[i], label(account, 'Both'))));
    for (const [i, account] of accounts.entries()) {
      expectPrinted(outcomes[i], `${account.name}'s job`);
      const [printed] = await account.capture.waitForJobs(1);
      if (printed.toString('latin1') !== label(account, 'Both')) {
        throw new Error(`${account.queue} got ${JSON.stringify(printed.toString('latin1'))}`);
      }
      await waitFor(`${account.name}'s job done and named after its user`, async () => {
        const done = await run('/usr/bin/lpstat', ['-W', 'completed', '-o', account.queue], { env: cups.clientEnv(process.env) });
        return done.stdout.split('\n').some((line) => line.split(/\s+/)[1] === account.name);
      }, { timeoutMs: 20000 });
    }

    // The first user's program goes; the second user still prints.
    await accounts[0].plra.stop();
    const [, second] = accounts;
    expectPrinted(await printThroughModule(contexts[1], label(second, 'Alone')), `${second.name}'s second job`);
    const jobs = await second.capture.waitForJobs(2);
    if (jobs[1].toString('latin1') !== label(second, 'Alone')) throw new Error(`${second.queue} got ${jobs[1]}`);
  } finally {
    for (const context of contexts) await context.close().catch(() => {});
    for (const account of accounts) if (account.plra) await account.plra.stop();
    for (const accountDisplay of displays) await accountDisplay.stop();
    for (const account of accounts) await account.remove();
  }
});

// ---------------------------------------------------------------- main

async function setUp() {
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  fs.mkdirSync(home);
  // The browsers' databases exist, as after a first browser start; Pellora
  // never makes one itself.
  await makeEmptyNssDatabase(sharedNssDb);
  await makeFirefoxProfile();

  await cups.start();
  office = await cups.addCaptureQueue('Office');
  labels = await cups.addCaptureQueue('Labels');
  await cups.addCaptureQueue('Zebra_ZD420');
  await cups.setDefault('Office');
  destinations = await cups.destinations();

  sites = {
    allowed: await pages.addSite(),
    unknown: await pages.addSite(),
    blocked: await pages.addSite(),
    // On no list, and never remembered: asked about on each connection.
    asked: await pages.addSite(),
  };
  fs.mkdirSync(settingsDir, { recursive: true });
  fs.writeFileSync(path.join(settingsDir, 'white_list'), `${sites.allowed.key}\n`);
  fs.writeFileSync(path.join(settingsDir, 'black_list'), `${sites.blocked.key}\n`);

  await display.start();
}

async function tearDown() {
  if (browser) await browser.close().catch(() => {});
  pages.close();
  await stopAll();
  await cups.stop();
  await display.stop();
  fs.rmSync(work, { recursive: true, force: true });
}

async function main() {
  const began = Date.now();
  let failed = false;
  try {
    await setUp();
    console.log(`set-up done (${Date.now() - began} ms): display ${display.display}, sites ${Object.values(sites).map((s) => s.port).join(', ')}`);
    for (const { name, body } of scenarios) {
      const start = Date.now();
      waitLog.push(`--- ${name}`);
      try {
        await body();
        console.log(`ok   ${name} (${Date.now() - start} ms)`);
      } catch (error) {
        if (error instanceof Skip) {
          console.log(`skip ${name}: ${error.message}`);
          continue;
        }
        console.log(`FAIL ${name} (${Date.now() - start} ms)\n     ${error.stack ?? error}`);
        failed = true;
        break; // later scenarios build on this one
      }
    }
  } catch (error) {
    console.log(`FAIL set-up: ${error.stack ?? error}`);
    failed = true;
  }
  if (failed) {
    if (display.display) {
      await display.screenshot('root', path.join(screenshotDir, 'failure.png')).catch(() => {});
      console.log(`--- visible windows ---\n${await display.describeWindows().catch((e) => e.message)}`);
    }
    const plraLog = plra ? plra.log() : '';
    if (plraLog) console.log(`--- plra output ---\n${plraLog.slice(-4000)}`);
    const cupsLog = cups.errorLog();
    if (cupsLog) console.log(`--- cupsd error_log ---\n${cupsLog.slice(-4000)}`);
    console.log(`logs: ${logDir}`);
  }
  await tearDown();
  fs.writeFileSync(path.join(logDir, 'waits.log'), `${waitLog.join('\n')}\n`);
  console.log(`${failed ? 'FAILED' : 'passed'} in ${((Date.now() - began) / 1000).toFixed(1)} s; screenshots in ${screenshotDir}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();
