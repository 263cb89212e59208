// The client package's version follows the program's: "1.0.1" for 1.0.1.0.
// npm versions have three numbers, so a program version whose fourth number
// is not 0 has no package version yet and fails here until one is chosen.
//   node version.mjs PACKAGE-JSON PROGRAM-VERSION
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const [packageJson, programVersion] = process.argv.slice(2);
if (!packageJson || !programVersion) throw new Error('usage: version.mjs PACKAGE-JSON PROGRAM-VERSION');
const { version } = JSON.parse(readFileSync(packageJson, 'utf8'));
const [major, minor, patch, tweak = '0'] = programVersion.split('.');
assert.equal(tweak, '0', `the program version ${programVersion} has no npm version of three numbers`);
assert.equal(version, `${major}.${minor}.${patch}`, `package.json says ${version}, the program is ${programVersion}`);
console.log(`pellora-client ${version} follows Pellora ${programVersion}.`);
