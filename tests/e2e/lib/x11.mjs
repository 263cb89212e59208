// A virtual X display with a tray host, and real X input through xdotool
// (XTEST): the suite clicks the tray icon, menus and dialogs like a person.
import fs from 'node:fs';
import { Program, run, waitFor } from './processes.mjs';

export class VirtualDisplay {
  constructor(logDir) {
    this.logDir = logDir;
  }

  async start() {
    // -displayfd: the server picks a free display number and writes it to
    // fd 3 once it accepts clients.
    this.xvfb = new Program('xvfb', '/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      logDir: this.logDir,
      extraFds: 1,
    });
    let announced = '';
    this.xvfb.child.stdio[3].on('data', (chunk) => {
      announced += chunk.toString();
    });
    const number = await waitFor('Xvfb to announce its display', () => {
      if (this.xvfb.exited) throw new Error(`Xvfb ended:\n${this.xvfb.log()}`);
      return /^\d+\n/.test(announced) ? announced.trim() : null;
    });
    this.display = `:${number}`;
    this.env = { ...process.env, DISPLAY: this.display };

    // The tray host; Qt offers a tray icon only when one runs.
    this.trayer = new Program('trayer', '/usr/bin/trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], {
      env: this.env,
      logDir: this.logDir,
    });
    this.trayWindow = await waitFor('the tray host window', async () => (await this.search(['--class', 'trayer']))[0]);
  }

  async xdotool(args, options = {}) {
    return (await run('/usr/bin/xdotool', args, { env: this.env, ...options })).stdout;
  }

  // Visible windows matching the xdotool search arguments.
  async search(args) {
    const result = await run('/usr/bin/xdotool', ['search', '--onlyvisible', ...args], { env: this.env, check: false });
    return result.stdout.split('\n').filter(Boolean);
  }

  async geometry(window) {
    const shell = await this.xdotool(['getwindowgeometry', '--shell', window]);
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)[1]);
    return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
  }

  // The first visible window with this exact title and size; null when none.
  async findWindow(title, width, height) {
    for (const window of await this.search(['--name', `^${title}$`])) {
      const g = await this.geometry(window).catch(() => null);
      if (g && g.width === width && g.height === height) return { window, ...g };
    }
    return null;
  }

  async click(x, y, button = 1) {
    await this.xdotool(['mousemove', '--sync', String(x), String(y), 'click', String(button)]);
  }

  // Raw RGB pixels of a window's area, to notice when it repaints.
  async pixels(window, { x, y, width, height }) {
    const result = await run('/usr/bin/import', ['-window', window, '-crop', `${width}x${height}+${x}+${y}`, '+repage', 'rgb:-'], {
      env: this.env,
      encoding: 'buffer',
    });
    return result.stdout;
  }

  async screenshot(window, file) {
    await run('/usr/bin/import', ['-window', window, file], { env: this.env });
    if (!fs.existsSync(file) || fs.statSync(file).size === 0) throw new Error(`no screenshot written to ${file}`);
  }

  // Every visible window with its class, title and geometry, for failure reports.
  async describeWindows() {
    const lines = [];
    for (const window of await this.search(['--name', ''])) {
      const g = await this.geometry(window).catch(() => null);
      const name = (await run('/usr/bin/xdotool', ['getwindowname', window], { env: this.env, check: false })).stdout.trim();
      const wmClass = (await run('/usr/bin/xprop', ['-id', window, 'WM_CLASS'], { env: this.env, check: false })).stdout.trim();
      lines.push(`${window} ${JSON.stringify(name)} ${wmClass} ${g ? `${g.width}x${g.height}+${g.x}+${g.y}` : '?'}`);
    }
    return lines.join('\n');
  }

  async stop() {
    if (this.trayer) await this.trayer.stop();
    if (this.xvfb) await this.xvfb.stop();
  }
}
