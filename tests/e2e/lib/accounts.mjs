// Throw-away local accounts, as on a terminal server or a shared till: each
// gets a home below the suite's work directory, and programs run as it
// through setpriv. Needs root; removed again by remove().
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Program, run } from './processes.mjs';

const SETPRIV = '/usr/bin/setpriv';

export class LocalAccount {
  // `suffix` tells the accounts of one run apart; the random part keeps a
  // run from meeting the leftovers of one that was killed.
  static async create(workDir, suffix) {
    const name = `pe2e${crypto.randomBytes(3).toString('hex')}${suffix}`;
    const home = path.join(workDir, name);
    await run('/usr/sbin/useradd', ['--home-dir', home, '--create-home', '--shell', '/usr/sbin/nologin', name]);
    const uid = Number((await run('/usr/bin/id', ['-u', name])).stdout.trim());
    const gid = Number((await run('/usr/bin/id', ['-g', name])).stdout.trim());
    const account = new LocalAccount(name, home, uid, gid);
    account.runtimeDir = path.join(workDir, `${name}-run`);
    fs.mkdirSync(account.runtimeDir, { mode: 0o700 });
    fs.chownSync(account.runtimeDir, uid, gid);
    return account;
  }

  constructor(name, home, uid, gid) {
    this.name = name;
    this.home = home;
    this.uid = uid;
    this.gid = gid;
  }

  // Writes a file into the home, with its folders, all the account's own.
  writeFile(relative, text, mode = 0o600) {
    const file = path.join(this.home, relative);
    let dir = this.home;
    for (const part of path.dirname(relative).split(path.sep).filter(Boolean)) {
      dir = path.join(dir, part);
      if (!fs.existsSync(dir)) fs.mkdirSync(dir, { mode: 0o700 });
      fs.chownSync(dir, this.uid, this.gid);
    }
    fs.writeFileSync(file, text, { mode });
    fs.chownSync(file, this.uid, this.gid);
  }

  // Hands a file or folder of the home, with everything below it, to the account.
  own(relative) {
    const walk = (entry) => {
      fs.chownSync(entry, this.uid, this.gid);
      if (fs.lstatSync(entry).isDirectory()) for (const child of fs.readdirSync(entry)) walk(path.join(entry, child));
    };
    walk(path.join(this.home, relative));
  }

  // The command with its arguments, run as the account.
  asAccount(command, args) {
    return [SETPRIV, ['--reuid', String(this.uid), '--regid', String(this.gid), '--init-groups', command, ...args]];
  }

  run(command, args, options) {
    const [program, list] = this.asAccount(command, args);
    return run(program, list, options);
  }

  start(label, command, args, options) {
    const [program, list] = this.asAccount(command, args);
    return new Program(`${label}-${this.name}`, program, list, options);
  }

  // A script that starts the program as the account, for tools that take
  // only an executable (a browser driver).
  wrapper(workDir, command) {
    const script = path.join(workDir, `${this.name}-${path.basename(command)}`);
    const [program, list] = this.asAccount(command, []);
    fs.writeFileSync(script, `#!/bin/sh\nexec ${[program, ...list].join(' ')} "$@"\n`, { mode: 0o755 });
    return script;
  }

  async remove() {
    await run('/usr/sbin/userdel', [this.name], { check: false });
  }
}
