// The console page: a PC-9801 text screen (80 x 25, xterm.js) on which the
// engine runs a program image, with its keys, its drive C: kept in the
// browser's storage, its printer, and the files it wrote for download.
//
// Address options: ?image=URL runs that image at once; &args=WORDS gives the
// program its words; &lang=ja shows the page and the engine's messages in
// Japanese; &fkeys=hide leaves the function-key line out.
'use strict';

const TEXTS = {
  en: {
    title: 'PC-98 console', choose: 'Program and data files', drop: 'or drop them here',
    program: 'Program', args: 'Arguments', run: 'Run', stop: 'Stop', fkeys: 'Function-key line',
    language: 'Messages', drive: 'Drive C:', clear: 'Empty drive C:', printer: 'Printer',
    download: 'Download', ready: 'Choose a program (.TNC) and run it.', running: 'Running {0}',
    ended: 'The program ended with status {0}.', stopped: 'Stopped.', failed: 'The engine failed: {0}',
    empty: '(no files)', noimage: 'No program image (.TNC) chosen.',
  },
  ja: {
    title: 'PC-98 コンソール', choose: 'プログラムとデータファイル', drop: 'またはここにドロップ',
    program: 'プログラム', args: '引数', run: '実行', stop: '停止', fkeys: 'ファンクションキー行',
    language: 'メッセージ', drive: 'ドライブ C:', clear: 'ドライブ C: を空にする', printer: 'プリンタ',
    download: 'ダウンロード', ready: 'プログラム (.TNC) を選んで実行してください。', running: '{0} を実行中',
    ended: 'プログラムは終了しました (ステータス {0})。', stopped: '停止しました。', failed: 'エンジンの障害: {0}',
    empty: '(ファイルなし)', noimage: 'プログラム (.TNC) が選ばれていません。',
  },
};

// The PC-9801's eight colours at full intensity.
const PC98_THEME = {
  background: '#000000', foreground: '#ffffff', cursor: '#ffffff', cursorAccent: '#000000',
  black: '#000000', red: '#ff0000', green: '#00ff00', yellow: '#ffff00',
  blue: '#0000ff', magenta: '#ff00ff', cyan: '#00ffff', white: '#ffffff',
  brightBlack: '#000000', brightRed: '#ff0000', brightGreen: '#00ff00', brightYellow: '#ffff00',
  brightBlue: '#0000ff', brightMagenta: '#ff00ff', brightCyan: '#00ffff', brightWhite: '#ffffff',
};

const DRIVE_DATABASE = '/c';     // IDBFS keeps drive C: here
const DRIVE_STORE = 'FILE_DATA';
const DRIVE_PREFIX = '/c/';

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);
let language = params.get('lang') === 'ja' ? 'ja' : 'en';
let worker = null;
let given = [];              // [{name, bytes}] chosen or dropped, not yet on the drive
let printerBytes = [];

const term = new Terminal({
  cols: 80, rows: 25, theme: PC98_THEME, fontSize: 16, cursorBlink: false, scrollback: 0,
  fontFamily: '"Noto Sans Mono CJK JP", "MS Gothic", "Osaka-Mono", monospace',
  convertEol: false, allowProposedApi: true,
});

// What the tests and a curious reader can see of a run: each stream as the
// program wrote it, and the exit status.
const session = {
  out: [], err: [], both: [], status: null, failure: null, done: null,
  // A stream's bytes, one character per byte: 'out', 'err', or 'both' (the
  // two in the order they were written, as one pipe would get them).
  text(stream) { return bytesToLatin1(this[stream]); },
};
window.runPage = {
  session, term,
  start: (args, files, options) => start(args, files, options),
  stop: () => stop(),
  screenText: () => screenLines().join('\n'),
  screenLines: () => screenLines(),
  cursor: () => ({row: term.buffer.active.cursorY, column: term.buffer.active.cursorX}),
  cell: (row, column) => cellAt(row, column),
  driveFiles: () => driveFiles(),
  clearDrive: () => clearDrive(),
  sendKeys: (bytes) => sendKeys(bytes),
};

function bytesToLatin1(chunks) {
  let text = '';
  for (const chunk of chunks) for (const b of chunk) text += String.fromCharCode(b);
  return text;
}

function t(key, ...values) {
  return TEXTS[language][key].replace(/\{(\d)\}/g, (_, i) => values[Number(i)]);
}

function setStatus(text) {
  $('status').textContent = text;
}

function applyLanguage() {
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll('[data-text]')) element.textContent = t(element.dataset.text);
  $('language').value = language;
}

function screenLines() {
  const buffer = term.buffer.active;
  const lines = [];
  for (let row = 0; row < term.rows; ++row) {
    const line = buffer.getLine(buffer.viewportY + row);
    lines.push(line ? line.translateToString(true) : '');
  }
  return lines;
}

// A cell's character and colours: fg and bg are the ANSI colour numbers
// (-1 default), inverse whether the cell is reverse video.
function cellAt(row, column) {
  const buffer = term.buffer.active;
  const line = buffer.getLine(buffer.viewportY + row);
  const cell = line && line.getCell(column);
  if (!cell) return null;
  return {
    chars: cell.getChars(), width: cell.getWidth(),
    fg: cell.isFgDefault() ? -1 : cell.getFgColor(), bg: cell.isBgDefault() ? -1 : cell.getBgColor(),
    inverse: cell.isInverse() !== 0, underline: cell.isUnderline() !== 0,
  };
}

// ---------------------------------------------------------------- drive C:

function openDrive() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DRIVE_DATABASE, 21);  // the version IDBFS opens it with
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(DRIVE_STORE)) {
        db.createObjectStore(DRIVE_STORE).createIndex('timestamp', 'timestamp', {unique: false});
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function driveFiles() {
  const db = await openDrive();
  return new Promise((resolve) => {
    const files = [];
    const request = db.transaction(DRIVE_STORE, 'readonly').objectStore(DRIVE_STORE).openCursor();
    request.onsuccess = () => {
      const cursor = request.result;
      if (!cursor) {
        db.close();
        files.sort((a, b) => (a.name < b.name ? -1 : 1));
        resolve(files);
        return;
      }
      const entry = cursor.value;
      const name = String(cursor.key);
      // Files only (a folder's entry has no contents).
      if (name.startsWith(DRIVE_PREFIX) && entry.contents) {
        files.push({name: name.slice(DRIVE_PREFIX.length), bytes: new Uint8Array(entry.contents), time: entry.timestamp});
      }
      cursor.continue();
    };
    request.onerror = () => resolve(files);
  });
}

async function clearDrive() {
  const db = await openDrive();
  await new Promise((resolve) => {
    const request = db.transaction(DRIVE_STORE, 'readwrite').objectStore(DRIVE_STORE).clear();
    request.onsuccess = request.onerror = () => resolve();
  });
  db.close();
  await showDrive();
}

function download(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

async function showDrive() {
  let files = [];
  try {
    files = await driveFiles();
  } catch (error) {
    console.warn('drive C: cannot be read:', error);
  }
  const list = $('files');
  list.textContent = '';
  if (files.length === 0) {
    const item = document.createElement('li');
    item.textContent = t('empty');
    list.appendChild(item);
  }
  for (const file of files) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = '#';
    link.textContent = file.name;
    link.title = t('download');
    link.onclick = (event) => {
      event.preventDefault();
      download(file.name, file.bytes);
    };
    item.appendChild(link);
    item.append(' ' + file.bytes.length + ' B');
    list.appendChild(item);
  }
  fillPrograms(files);
}

function fillPrograms(files) {
  const select = $('program');
  const previous = select.value;
  const names = new Set();
  for (const f of given) if (/\.tnc$/i.test(f.name)) names.add(f.name);
  for (const f of files) if (/\.tnc$/i.test(f.name)) names.add(f.name);
  select.textContent = '';
  for (const name of names) {
    const option = document.createElement('option');
    option.value = option.textContent = name;
    select.appendChild(option);
  }
  if (names.has(previous)) select.value = previous;
  const firstGiven = given.find((f) => /\.tnc$/i.test(f.name));
  if (!names.has(previous) && firstGiven) select.value = firstGiven.name;
}

async function takeFiles(fileList) {
  for (const file of fileList) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    given = given.filter((f) => f.name !== file.name);
    given.push({name: file.name, bytes});
  }
  await showDrive();
}

// ---------------------------------------------------------------- running

function sendKeys(bytes) {
  if (worker && bytes.length > 0) worker.postMessage({type: 'keys', bytes});
}

function splitWords(text) {
  return text.split(/\s+/).filter((w) => w.length > 0);
}

// Runs the engine with `args` (options, the program, its words) after
// putting `files` on drive C:. The promise settles when the program ends.
function start(args, files, options) {
  stop(true);
  options = options || {};
  term.reset();
  term.focus();
  session.out = [];
  session.err = [];
  session.both = [];
  session.status = null;
  session.failure = null;
  session.startedAt = performance.now();
  printerBytes = [];
  $('printer').textContent = '';
  let finished;
  session.done = new Promise((resolve) => { finished = resolve; });
  worker = new Worker('engine.js');
  const running = worker;
  running.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'out') {
      if (message.stream === 0) term.write(message.bytes);
      else if (message.stream === 1 || message.stream === 2) {
        (message.stream === 1 ? session.out : session.err).push(message.bytes);
        session.both.push(message.bytes);
      }
      else if (message.stream === 3) showPrinter(message.bytes);
    } else if (message.type === 'exit' || message.type === 'failed') {
      session.endedAt = performance.now();
      if (message.type === 'exit') {
        session.status = message.status;
        session.milliseconds = message.milliseconds;
        setStatus(t('ended', message.status));
      } else {
        session.failure = message.message;
        setStatus(t('failed', message.message));
      }
      running.terminate();
      if (worker === running) worker = null;
      $('stop').disabled = true;
      showDrive().then(() => finished(session));
    }
  };
  running.postMessage({
    type: 'start', args, files: files || [],
    messages: (options.language || language) === 'ja' ? 'japanese' : 'english',
    fkeys: options.fkeys !== undefined ? options.fkeys : $('fkeys').checked,
  });
  $('stop').disabled = false;
  setStatus(t('running', args.filter((a) => !a.startsWith('-'))[0] || ''));
  return session.done;
}

function stop(quietly) {
  if (!worker) return;
  worker.terminate();
  worker = null;
  $('stop').disabled = true;
  if (!quietly) {
    setStatus(t('stopped'));
    showDrive();
  }
}

function showPrinter(bytes) {
  printerBytes.push(bytes);
  // The printer's text as it would print: Shift_JIS.
  $('printer').textContent += new TextDecoder('shift_jis').decode(bytes);
  $('printer-download').disabled = false;
}

function runChosen() {
  const program = $('program').value;
  if (!program) {
    setStatus(t('noimage'));
    return;
  }
  const files = given;
  given = [];
  start([program].concat(splitWords($('args').value)), files);
}

// ---------------------------------------------------------------- the page

function keyHandler(event) {
  const bytes = pc98KeyBytes(event);
  if (bytes === null) return true;
  if (event.type === 'keydown') sendKeys(bytes);
  event.preventDefault();
  return false;
}

async function main() {
  term.open($('screen'));
  term.attachCustomKeyEventHandler(keyHandler);
  term.onData((data) => sendKeys(pc98TerminalBytes(data)));
  applyLanguage();
  setStatus(t('ready'));
  $('language').onchange = () => {
    language = $('language').value;
    applyLanguage();
    showDrive();
  };
  $('chooser').onchange = () => takeFiles($('chooser').files);
  $('run').onclick = runChosen;
  $('stop').onclick = () => stop(false);
  $('clear').onclick = () => clearDrive();
  $('printer-download').onclick = () => {
    const all = new Uint8Array(printerBytes.reduce((n, b) => n + b.length, 0));
    let at = 0;
    for (const b of printerBytes) {
      all.set(b, at);
      at += b.length;
    }
    download('PRN.TXT', all);
  };
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    takeFiles(event.dataTransfer.files);
  });
  if (params.get('fkeys') === 'hide') $('fkeys').checked = false;
  await showDrive();
  const image = params.get('image');
  if (image) {
    const response = await fetch(image);
    if (!response.ok) {
      setStatus(t('failed', image + ': ' + response.status));
      return;
    }
    const name = decodeURIComponent(new URL(image, location.href).pathname.split('/').pop()).toUpperCase();
    const bytes = new Uint8Array(await response.arrayBuffer());
    $('args').value = params.get('args') || '';
    start([name].concat(splitWords($('args').value)), [{name, bytes}]);
  }
}

main();
