// A page built on the client module (clients/js/pellora.mjs, served as
// /pellora.mjs): it runs its calls by itself, one after another, and posts
// what each gave to /report, so the suite checks Chromium and Firefox alike.
// The suite meanwhile answers the tray program's dialogs on the X display.
//
//   module.html?blocked=ORIGIN&closedPort=PORT&placement=JSON   the calls below
//   module.html?role=blocked                                   connect only; tells its parent
import { connect, PelloraBlockedError } from '/pellora.mjs';

const params = new URLSearchParams(location.search);
const status = (text) => {
  document.getElementById('status').textContent = text;
};

// What a call gave, or how it failed, as plain data for the report.
async function outcomeOf(call) {
  try {
    return { value: await call() };
  } catch (error) {
    return {
      error: {
        name: error.name,
        code: error.code,
        message: error.message,
        closeCode: error.closeCode,
        blocked: error instanceof PelloraBlockedError,
      },
    };
  }
}

async function bytesOf(url) {
  return new Uint8Array(await (await fetch(url)).arrayBuffer());
}

// A page of a blocked site, in a frame of the checking page: its origin is
// its own, so Pellora sees the blocked site.
async function blockedSite() {
  const result = await outcomeOf(async () => {
    const client = await connect();
    await client.close();
    return 'connected';
  });
  window.parent.postMessage({ blockedSite: result }, '*');
}

function inFrame(url) {
  return new Promise((resolve) => {
    window.addEventListener('message', (event) => {
      if (event.data && event.data.blockedSite) resolve(event.data.blockedSite);
    });
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.append(frame);
  });
}

async function checks() {
  const report = {};
  report.blocked = await inFrame(`${params.get('blocked')}/module.html?role=blocked`);
  const connected = await outcomeOf(() => connect());
  if (connected.error) {
    report.connect = connected;
  } else {
    const client = connected.value;
    report.printers = await outcomeOf(() => client.printers());
    // Raw bytes of every value, with copies.
    report.raw = await outcomeOf(async () =>
      client.printRaw({ printer: 'Labels' }, await bytesOf('/fixtures/raw.bin'), { copies: 2 }));
    // A document as a Blob, a picture as an ArrayBuffer with a placement.
    report.files = await outcomeOf(async () => {
      const letter = await (await fetch('/fixtures/letter.pdf')).blob();
      const logo = (await bytesOf('/fixtures/logo.png')).buffer;
      return client.printFiles({ printer: 'Office' }, [
        { name: 'letter.pdf', data: letter },
        { name: 'logo.png', data: logo, placement: JSON.parse(params.get('placement')) },
      ]);
    });
    // No printer port: the program refuses the target.
    report.refusedPort = Number(params.get('closedPort'));
    report.refused = await outcomeOf(() =>
      client.printRaw({ network: { address: '127.0.0.1', port: Number(params.get('closedPort')) } }, 'not printed'));
    report.dialog = await outcomeOf(() => client.printRaw({ dialog: true }, 'not printed'));
    await client.close();
  }
  status(JSON.stringify(report));
  await fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'module', ...report }) });
}

status('running');
if (params.get('role') === 'blocked') blockedSite();
else checks();
