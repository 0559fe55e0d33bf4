// The page's worker: runs the engine (run.js, run.wasm) away from the page's
// thread, so that a program that computes never holds the page.
//
// The page sends
//   {type: 'start', args, files: [{name, bytes}], messages: 'english'|'japanese', fkeys}
//   {type: 'keys', bytes}        typed bytes (PC-9801 key codes, typed text as UTF-8)
// and receives
//   {type: 'out', stream, bytes} 0 the terminal's bytes, 1 standard output,
//                                2 standard error (as the program wrote them), 3 the printer
//   {type: 'exit', status, milliseconds}  the program ended, after so long
//   {type: 'failed', message}    the engine could not start or broke down
//
// Drive C: is the folder /c, kept in IndexedDB (the database "/c"); the
// image and the data files the page was given are put there before the
// engine starts, over what the drive held.
importScripts('run.js');

const DRIVE = '/c';
const ENGINE_DIR = '/engine';
const keys = [];          // typed bytes that no engine has taken yet
const engines = [];       // the running engines, innermost last
let catalogues = null;
let lastRunMs = 0;        // the last program's time from the engine's start to its end

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

async function fetchCatalogues() {
  if (catalogues) return catalogues;
  const result = {};
  for (const name of ['RUN_ERRE.TXT', 'RUN_ERRJ.TXT']) {
    const response = await fetch(name);
    if (response.ok) result[name] = new Uint8Array(await response.arrayBuffer());
  }
  catalogues = result;
  return result;
}

function syncfs(FS, populate) {
  return new Promise((resolve) => FS.syncfs(populate, (error) => {
    if (error) console.warn('drive C: not synchronised:', error);
    resolve();
  }));
}

// One engine. The first is the page's program; a program it starts runs in
// a second one, which reads the same keys and writes to the same console.
async function startEngine(args, files, settings) {
  let exited;
  const exit = new Promise((resolve) => { exited = resolve; });
  let saving = Promise.resolve();
  const module = {
    noInitialRun: true,
    thisProgram: ENGINE_DIR + '/RUN',
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    webKeys: keys,
    webKeyWaiter: null,
    webPost: (stream, bytes) => post({type: 'out', stream, bytes}, [bytes.buffer]),
    // One synchronisation at a time, each after the one before.
    webSave: () => (saving = saving.then(() => syncfs(module.FS, false))),
    webLoad: () => (saving = saving.then(() => syncfs(module.FS, true))),
    webRunEngine: (words) => startEngine(words, null, settings),
    onExit: (status) => exited(status),
  };
  // Before the engine's run time starts: its catalogues, drive C: with
  // what the browser kept and the files given, the settings.
  module.preRun = [() => {
    const FS = module.FS;
    module.addRunDependency('drive C:');
    FS.mkdir(ENGINE_DIR);
    FS.writeFile(ENGINE_DIR + '/RUN', new Uint8Array(0));
    for (const name in settings.catalogues) {
      if (name === 'RUN_ERRJ.TXT' && settings.messages === 'english') continue;
      FS.writeFile(ENGINE_DIR + '/' + name, settings.catalogues[name]);
    }
    FS.mkdir(DRIVE);
    FS.mount(FS.filesystems.IDBFS, {}, DRIVE);
    FS.chdir(DRIVE);
    module.ENV.RUN_DRIVES = 'C=' + DRIVE;
    module.ENV.RUN_MESSAGES = settings.messages;
    if (!settings.fkeys) module.ENV.RUN_FKEYS = 'hide';
    syncfs(FS, true).then(async () => {
      if (files) {
        for (const file of files) FS.writeFile(DRIVE + '/' + file.name, file.bytes);
        await syncfs(FS, false);
      }
      module.removeRunDependency('drive C:');
    });
  }];
  await createEngine(module);
  engines.push(module);
  const started = performance.now();
  try {
    module.callMain(args.slice(1));
  } catch (error) {
    if (!(error && error.name === 'ExitStatus')) {
      engines.pop();
      throw error;
    }
  }
  const status = await exit;
  engines.pop();
  if (engines.length === 0) lastRunMs = performance.now() - started;
  return status;
}

function wake() {
  for (const engine of engines) if (engine.webKeyWaiter) engine.webKeyWaiter();
}

self.onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'keys') {
    for (const byte of message.bytes) keys.push(byte);
    wake();
  } else if (message.type === 'start') {
    try {
      message.catalogues = await fetchCatalogues();
      const status = await startEngine(['RUN'].concat(message.args), message.files, message);
      post({type: 'exit', status, milliseconds: lastRunMs});
    } catch (error) {
      post({type: 'failed', message: String(error && error.message || error)});
    }
  }
};

// A failure inside the engine's own run time (not one the engine reports).
self.addEventListener('unhandledrejection', (event) => {
  if (event.reason && event.reason.name === 'ExitStatus') {
    event.preventDefault();
    return;
  }
  post({type: 'failed', message: String(event.reason && event.reason.message || event.reason)});
});
// The end of a program that had waited for a key or for time comes out of
// the run time as an ExitStatus thrown from the wake-up: no failure.
self.addEventListener('error', (event) => {
  if (/ExitStatus/.test(String(event.message))) {
    event.preventDefault();
    return;
  }
  post({type: 'failed', message: String(event.message)});
});
