// The console page in a real browser (headless Chromium through
// puppeteer-core): the examples run with their keys and must write exactly
// what the native engine writes for the same image and keys (both streams,
// in order, as one pipe gets them), the screen shows it (text, colours,
// cursor), a data file survives a reload, an INKEY$ loop sees the keys typed
// while it runs, and a runtime error and a damaged image end the program
// with their reports, not a broken page.
//
// usage: node browser_test.mjs --site build/web/site --run PATH/TO/run --tncasm PATH/TO/tncasm
//        [--bench N] (also times the workloads W1-W6 in the page and natively, N runs each)
// Exits with 77 (skipped) when Chromium, puppeteer-core or the page is missing.
import {execFileSync, spawnSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = path.resolve(HERE, '..', '..');
const EXAMPLES = path.join(SOURCE, 'examples');
const SKIP = 77;

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}
const SITE = path.resolve(option('site', path.join(SOURCE, 'build/web/site')));
const RUN = path.resolve(option('run', path.join(SOURCE, 'build/dev/engine-en/run')));
const TNCASM = path.resolve(option('tncasm', path.join(SOURCE, 'build/dev/tncasm')));
const BENCH = Number(option('bench', '0'));

function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}

const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
if (!chromium) skip('no Chromium (scripts/setup installs it: apt-get install chromium)');
let puppeteer;
try {
  puppeteer = createRequire(path.join(SOURCE, 'web', 'package.json'))('puppeteer-core');
} catch {
  skip('no puppeteer-core (scripts/setup installs it: npm ci in web/)');
}
if (!fs.existsSync(path.join(SITE, 'run.wasm'))) skip(`no page in ${SITE} (cmake --preset web && cmake --build --preset web)`);

// ---------------------------------------------------------------- fixtures

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));
const IMAGES = path.join(WORK, 'images');
fs.mkdirSync(IMAGES);

function assemble(name, tas) {
  const source = path.join(WORK, name + '.tas');
  fs.writeFileSync(source, tas);
  const image = path.join(IMAGES, name.toUpperCase() + '.TNC');
  execFileSync(TNCASM, [source, '-o', image]);
  return image;
}
function assembleExample(name) {
  return assemble(name, fs.readFileSync(path.join(EXAMPLES, name + '.tas')));
}

// The native engine on the same image and keys, in a folder of its own
// holding `files` that is its drive C: (as drive C: is the page's): both
// streams into one pipe, in order, the status and the folder's files.
function native(image, args, keys, files = {}) {
  const dir = fs.mkdtempSync(path.join(WORK, 'native-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  fs.copyFileSync(image, path.join(dir, path.basename(image)));
  const result = spawnSync('sh', ['-c', '"$0" "$@" 2>&1', RUN, path.basename(image), ...args], {
    cwd: dir, input: keys, env: {...process.env, RUN_MESSAGES: 'english', LC_ALL: 'C', RUN_CONSOLE: 'raw', RUN_DRIVES: 'C=' + dir},
  });
  const written = {};
  for (const name of fs.readdirSync(dir)) written[name] = fs.readFileSync(path.join(dir, name));
  return {both: result.stdout.toString('latin1'), status: result.status, files: written};
}

// ---------------------------------------------------------------- the page

function serve(root, images) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm'};
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const inImages = url.pathname.startsWith('/images/');
    const base = inImages ? images : root;
    const name = path.normalize(decodeURIComponent(url.pathname.replace(/^\/images\//, '/').replace(/^\/$/, '/index.html')));
    const file = path.join(base, name);
    if (!file.startsWith(base) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const server = await serve(SITE, IMAGES);
const BASE = `http://127.0.0.1:${server.address().port}/`;
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: fs.mkdtempSync(path.join(WORK, 'profile-')),
  args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
    ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
});
const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(String(error)));

async function openPage(query = '') {
  await page.goto(BASE + 'index.html' + query, {waitUntil: 'load'});
  await page.waitForFunction(() => window.runPage !== undefined);
}

// Starts `args` in the page with `files` ({name: bytes}) put on drive C:.
async function startInPage(args, files = {}) {
  const list = Object.entries(files).map(([name, bytes]) => ({name, bytes: Array.from(bytes)}));
  await page.evaluate((a, f) => {
    window.runPage.start(a, f.map((x) => ({name: x.name, bytes: new Uint8Array(x.bytes)})), {language: 'en'});
  }, args, list);
}

async function finished(timeout = 20000) {
  await page.waitForFunction(() => {
    const s = window.runPage.session;
    return s.status !== null || s.failure !== null;
  }, {timeout});
  return page.evaluate(() => {
    const s = window.runPage.session;
    return {both: s.text('both'), status: s.status, failure: s.failure};
  });
}

// Types keys as a person does: each one a key press in the page's terminal.
async function press(keys) {
  for (const key of keys) {
    if (key.length === 1) await page.keyboard.type(key);
    else await page.keyboard.press(key);
    await new Promise((r) => setTimeout(r, 30));
  }
}

async function screenText() {
  return page.evaluate(() => window.runPage.screenText());
}

async function waitForScreen(text, timeout = 10000) {
  try {
    await page.waitForFunction((t) => window.runPage.screenText().includes(t), {timeout}, text);
  } catch (error) {
    throw new Error(`${JSON.stringify(text)} not on the screen:\n${await screenText()}`);
  }
}

// ---------------------------------------------------------------- checks

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok    ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL  ${name}\n${String(error && error.stack || error).replace(/^/gm, '      ')}`);
  }
}
function equal(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}:\n  expected ${JSON.stringify(expected)}\n  actual   ${JSON.stringify(actual)}`);
  }
}
function contains(haystack, needle, what) {
  if (!haystack.includes(needle)) throw new Error(`${what}: ${JSON.stringify(needle)} not in\n${haystack}`);
}

// The keys of the examples' key files, as the keys a person presses.
const KEY_NAMES = {'\r': 'Enter', '\x0b': 'ArrowUp', '\x0a': 'ArrowDown', '\x0c': 'ArrowRight', '\x08': 'ArrowLeft'};
function keyPresses(bytes) {
  return Array.from(bytes.toString('latin1')).map((c) => KEY_NAMES[c] || c);
}

await openPage();
await page.evaluate(() => window.runPage.clearDrive());

// The examples: the same bytes as the native engine, the same status.
const EXAMPLE_CASES = [
  {name: 'times_table', args: []},
  {name: 'word_count', args: []},
  {name: 'menu', args: [], keys: true},
  {name: 'quiz', args: [], keys: true},
];
for (const example of EXAMPLE_CASES) {
  await check(`${example.name} writes what the native engine writes`, async () => {
    const image = assembleExample(example.name);
    const keys = example.keys ? fs.readFileSync(path.join(EXAMPLES, example.name + '.keys')) : Buffer.alloc(0);
    const expected = native(image, example.args, keys);
    const name = path.basename(image);
    await startInPage([name, ...example.args], {[name]: fs.readFileSync(image)});
    if (example.keys) {
      await new Promise((r) => setTimeout(r, 300));
      await press(keyPresses(keys));
    }
    const got = await finished();
    equal(got.failure, null, 'engine failure');
    equal(got.both, expected.both, 'standard output and standard error');
    equal(got.status, expected.status, 'exit status');
  });
}

// The menu on the screen: the chosen line in reverse video, the title in
// yellow, the cursor hidden, the function-key line in the last row.
await check('menu screen: text, colours, cursor and the function-key line', async () => {
  const image = assembleExample('menu');
  const name = path.basename(image);
  await startInPage([name], {[name]: fs.readFileSync(image)});
  await waitForScreen('メインメニュー');
  await press(['ArrowUp', 'ArrowUp', 'Enter']);
  await waitForScreen('を選びました');
  const lines = await page.evaluate(() => window.runPage.screenLines());
  const help = lines.findIndex((l) => l.includes('ヘルプ') && !l.includes('選びました'));
  const column = lines[help].indexOf('ヘルプ');
  const helpCell = await page.evaluate((r, c) => window.runPage.cell(r, c), help, column);
  // PC-98 reverse video is black on the colour.
  equal(`${helpCell.fg}/${helpCell.bg}`, '0/7', 'the chosen line is black on white');
  const title = lines.findIndex((l) => l.includes('メインメニュー'));
  const titleCell = await page.evaluate((r, c) => window.runPage.cell(r, c), title, lines[title].indexOf('メ'));
  equal(titleCell.fg, 3, 'the title is yellow');
  contains(lines[24], 'C1     CU     CA     S1     SU       VOID   NWL    INS    REP     ^Z', 'function-key line');
  const keyCell = await page.evaluate(() => window.runPage.cell(24, 7));
  equal(`${keyCell.fg}/${keyCell.bg}`, '0/7', 'the function-key line is black on white');
  const hidden = await page.evaluate(() => window.runPage.term._core.coreService.isCursorHidden);
  equal(hidden, true, 'the cursor is hidden');
  // To the first line, then round to the last, which ends the menu.
  await press(['ArrowUp', 'ArrowUp', 'Enter', 'ArrowUp', 'Enter']);
  const got = await finished();
  equal(got.status, 0, 'exit status');
});

// A data file written by one run is read by the next, across a reload.
await check('scores keeps its table in drive C: across a reload', async () => {
  const image = assembleExample('scores');
  const name = path.basename(image);
  const keys = fs.readFileSync(path.join(EXAMPLES, 'scores.keys'));
  const first = native(image, [], keys);
  const second = native(image, [], Buffer.from('Bo\r900\r'), {'SCORES.DAT': first.files['SCORES.DAT']});
  await startInPage([name], {[name]: fs.readFileSync(image)});
  await waitForScreen('name');
  await press(keyPresses(keys));
  const one = await finished();
  equal(one.both, first.both, 'first run');
  await openPage();
  const stored = await page.evaluate(() => window.runPage.driveFiles().then((f) => f.map((x) => x.name)));
  contains(stored.join(' '), 'SCORES.DAT', 'drive C: after the reload');
  await startInPage([name]);
  await waitForScreen('name');
  await press(['B', 'o', 'Enter', '9', '0', '0', 'Enter']);
  const two = await finished();
  equal(two.both, second.both, 'second run');
  const file = await page.evaluate(() =>
    window.runPage.driveFiles().then((f) => Array.from(f.find((x) => x.name === 'SCORES.DAT').bytes)));
  equal(Buffer.from(file).toString('latin1'), second.files['SCORES.DAT'].toString('latin1'), 'SCORES.DAT');
});

// INKEY$ in a loop: keys typed while it loops reach it at once, and the
// page answers meanwhile.
await check('an INKEY$ loop sees the keys typed while it runs', async () => {
  const image = assemble('inkey', `.var K$ string*2
.var N single
10 LET N = 0
20 PRINT "press q", nl
loop:
30 LET K$ = INKEY$
40 LET N = N + 1
50 JZ K$ <> "", loop
60 PRINT "got ", K$, nl
70 JZ K$ = "q", loop
80 END
`);
  const name = path.basename(image);
  await startInPage([name], {[name]: fs.readFileSync(image)});
  await waitForScreen('press q');
  await new Promise((r) => setTimeout(r, 300));
  const started = Date.now();
  const alive = await page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(true), 10)));
  equal(alive, true, 'the page answers while the loop runs');
  if (Date.now() - started > 500) throw new Error('the page took over 500 ms to answer');
  await press(['a']);
  await waitForScreen('got a', 2000);
  await press(['q']);
  const got = await finished(5000);
  contains(got.both, 'got a\r\ngot q\r\n', 'what the loop read');
  equal(got.status, 0, 'exit status');
});

// Every key the page maps, as the program reads it: an INKEY$ loop prints
// the codes of each key's bytes and ends at "q".
await check('the keys reach the program as the PC-9801 keyboard gives them', async () => {
  const image = assemble('keycodes', `.var K$ string*2
loop:
10 LET K$ = INKEY$
20 JZ K$ <> "", loop
30 JZ K$ <> "q", done
40 PRINT ASC(K$), " "
50 GOTO loop
done:
60 END
`);
  const name = path.basename(image);
  await startInPage([name], {[name]: fs.readFileSync(image)});
  await new Promise((r) => setTimeout(r, 300));
  const KEYS = [
    // key, the bytes the program reads
    ['ArrowUp', [0x0b]], ['ArrowDown', [0x0a]], ['ArrowRight', [0x0c]], ['ArrowLeft', [0x08]],
    ['Backspace', [0x08]], ['Home', [0x1a]], ['Shift+Home', [0x1e]], ['Insert', [0x1b, 0x50]],
    ['Delete', [0x1b, 0x44]], ['F1', [0x1b, 0x53]], ['F5', [0x1b, 0x57]], ['F6', [0x1b, 0x45]],
    ['F10', [0x1b, 0x5a]], ['Shift+F1', Array.from(Buffer.from('dir a:\r'))], ['Shift+F3', Array.from(Buffer.from('copy '))],
    ['Enter', [0x0d]], ['Escape', [0x1b]], ['Tab', [0x09]], ['End', []], ['PageDown', []], ['F12', []],
    ['Control+Z', [0x1a]], ['a', [0x61]],
  ];
  const expected = [];
  for (const [key, bytes] of KEYS) {
    const parts = key.split('+');
    for (const modifier of parts.slice(0, -1)) await page.keyboard.down(modifier);
    await page.keyboard.press(parts[parts.length - 1]);
    for (const modifier of parts.slice(0, -1).reverse()) await page.keyboard.up(modifier);
    await new Promise((r) => setTimeout(r, 30));
    expected.push(...bytes);
  }
  await press(['q']);
  const got = await finished(5000);
  const codes = got.both.split('\r\n').pop().trim().split(/ +/).filter((x) => x).map(Number);
  equal(codes.join(' '), expected.join(' '), 'the bytes read');
  equal(got.status, 0, 'exit status');
});

// Typed Japanese and half-width kana reach the program as Shift_JIS, as
// the same bytes piped reach the native engine; Ctrl-C in the line editor
// ends the program with status 0.
await check('typed Japanese becomes Shift_JIS; Ctrl-C ends the input', async () => {
  const image = assemble('typed', `.var S$ string*40
.var I single
10 INPUT prompt "name", S$
20 FOR I, 1, LEN(S$), 1
loop:
30 NEXT done
40 PRINT HEX$(ASC(MID$(S$, I, 1))), " "
50 GOTO loop
done:
60 PRINT nl
70 INPUT prompt "again", S$
80 END
`);
  const name = path.basename(image);
  const sjis = Buffer.from([0x93, 0xfa, 0x96, 0x7b, 0xb1, 0x41]);  // 日本, half-width ｱ, A
  const expected = native(image, [], Buffer.concat([sjis, Buffer.from('\r\x03')]));
  await startInPage([name], {[name]: fs.readFileSync(image)});
  await waitForScreen('name');
  await page.keyboard.sendCharacter('日本');
  await page.keyboard.sendCharacter('ｱ');
  await press(['A', 'Enter']);
  await waitForScreen('again');
  await page.keyboard.down('Control');
  await page.keyboard.press('c');
  await page.keyboard.up('Control');
  const got = await finished(5000);
  equal(got.both, expected.both, 'what the program wrote');
  equal(got.status, expected.status, 'exit status');
});

// Typed numbers convert as natively, at the ends of the single's range
// too (the page's C library converts them its own way).
await check('typed numbers convert as the native engine converts them', async () => {
  const image = assemble('numbers', `.var N single
.var I single
10 FOR I, 1, 10, 1
loop:
20 NEXT done
30 INPUT prompt "n", N
40 PRINT N, nl
50 GOTO loop
done:
60 END
`);
  const typed = ['1E-40', '1E-46', '1E-50', '1.17549435E-38', '3.4E38', '3.4028236E38', '1E50', '.5', '123456789', '-0.1'];
  const keys = Buffer.from(typed.map((t) => t + '\r').join(''));
  const expected = native(image, [], keys);
  const name = path.basename(image);
  await startInPage([name], {[name]: fs.readFileSync(image)});
  await new Promise((r) => setTimeout(r, 300));
  await page.evaluate((bytes) => window.runPage.sendKeys(bytes), Array.from(keys));
  const got = await finished(5000);
  equal(got.both, expected.both, 'what the program wrote');
});

// A program starts another image on drive C: through RUN and waits for
// it: the child's output on the same console, the file it wrote for the
// parent, its status. A program that is neither is refused with the
// system error for a missing file, as natively.
await check('run program: an image on drive C: runs; anything else is refused', async () => {
  const child = assemble('child', `.var A$ string*20
10 PRINT "child: ", ARGV$(ARGC - 1), nl
20 OPEN "FROMKID.TXT", output, 1
30 PRINT# 1, "kid was here", nl
40 CLOSE 1
50 ERROR23
`);
  const parent = assemble('parent', `.var ST integer
.var L$ string*40
10 LET ST = -1
20 EXEC "RUN", "-NOCOPYRIGHT CHILD.TNC hello"
30 PRINT "status ", ST, nl
40 OPEN "FROMKID.TXT", input, 1
50 LINEINPUT# 1, L$
60 CLOSE 1
70 PRINT "parent read: ", L$, nl
80 LET ST = -1
90 EXEC "EDIT.EXE", "A.TXT"
100 END
`);
  const files = {'CHILD.TNC': fs.readFileSync(child)};
  const expected = native(parent, ['-NOCOPYRIGHT'], Buffer.alloc(0), files);
  contains(expected.both, 'parent read: kid was here', 'the native run');
  await startInPage(['-NOCOPYRIGHT', 'PARENT.TNC'], {'PARENT.TNC': fs.readFileSync(parent), ...files});
  const got = await finished();
  equal(got.failure, null, 'engine failure');
  equal(got.both, expected.both, 'what both programs wrote');
  equal(got.status, expected.status, 'exit status');
});

// LPRINT goes to the printer pane; Stop ends a program that computes, and
// the page takes the next run.
await check('the printer pane, and Stop on a program that never ends', async () => {
  const image = assemble('printer', `.var I single
10 LPRINT "to the printer ", 42, nl
20 PRINT "looping", nl
loop:
30 LET I = I + 1
40 GOTO loop
`);
  const name = path.basename(image);
  await startInPage([name], {[name]: fs.readFileSync(image)});
  await waitForScreen('looping');
  try {
    await page.waitForFunction(() => document.getElementById('printer').textContent.includes('to the printer 42'),
      {timeout: 5000});
  } catch {
    throw new Error('the printer pane holds ' + JSON.stringify(await page.evaluate(() => document.getElementById('printer').textContent)));
  }
  await page.click('#stop');
  equal(await page.evaluate(() => document.getElementById('status').textContent), 'Stopped.', 'the status line');
  const again = assembleExample('times_table');
  await startInPage([path.basename(again)], {[path.basename(again)]: fs.readFileSync(again)});
  const got = await finished();
  equal(got.status, 0, 'the next run');
});

// With -CTRLCHK, Ctrl-C stops a program that computes and reads no key.
await check('-CTRLCHK: Ctrl-C stops a computing program', async () => {
  const image = assemble('spin', `.var I single
10 PRINT "spinning", nl
loop:
20 LET I = I + 1
30 GOTO loop
`);
  const name = path.basename(image);
  const expected = native(image, ['-CTRLCHK'], Buffer.from('\x03'));
  await startInPage(['-CTRLCHK', name], {[name]: fs.readFileSync(image)});
  await waitForScreen('spinning');
  await page.keyboard.down('Control');
  await page.keyboard.press('c');
  await page.keyboard.up('Control');
  const got = await finished(5000);
  // Natively the Ctrl-C waits from the start, so the program ends before
  // it prints; the break's text is the same.
  const breakText = expected.both.split('Initializing...\r\n')[1];
  equal(breakText, '\r\n^C\r\n', 'the native break');
  contains(got.both, 'spinning\r\n' + breakText, 'the end');
  if (!got.both.endsWith(breakText)) throw new Error('the break is not the last output');
  equal(got.status, expected.status, 'exit status');
});

// A runtime error: the framed report of the native engine, status 1; a
// damaged image: the internal error, status 1; the page still runs.
const ERROR_CASES = [
  {name: 'division by zero', image: () => assemble('divide', `.var A single
10 LET A = 0
20 PRINT 1 / A, nl
30 END
`)},
  {name: 'damaged image', image: () => {
    const image = assemble('damaged', `.var A single
10 LET A = 1
20 PRINT A, nl
30 END
`);
    const bytes = fs.readFileSync(image);
    bytes[bytes.length >> 1] ^= 0xFF;
    bytes[(bytes.length >> 1) + 1] ^= 0x5A;
    fs.writeFileSync(image, bytes);
    return image;
  }},
  {name: 'truncated image', image: () => {
    const image = assemble('truncate', `10 PRINT "never", nl
20 END
`);
    fs.writeFileSync(image, fs.readFileSync(image).subarray(0, 5));
    return image;
  }},
];
for (const c of ERROR_CASES) {
  await check(`${c.name}: the report of the native engine`, async () => {
    const image = c.image();
    const expected = native(image, [], Buffer.alloc(0));
    if (expected.status === 0) throw new Error('the fixture must fail natively');
    const name = path.basename(image);
    await startInPage([name], {[name]: fs.readFileSync(image)});
    const got = await finished();
    equal(got.failure, null, 'engine failure');
    equal(got.both, expected.both, 'the report');
    equal(got.status, expected.status, 'exit status');
    const text = await screenText();
    contains(text, expected.both.split('\r\n').find((l) => /error/i.test(l)) || '', 'the report on the screen');
  });
}

// Japanese messages: the catalogue's line for the error, on the screen.
await check('Japanese messages: the report in Japanese on the screen', async () => {
  const image = assemble('divide_ja', `.var A single
10 LET A = 0
20 PRINT 1 / A, nl
30 END
`);
  const catalogue = new TextDecoder('shift_jis').decode(fs.readFileSync(path.join(SOURCE, 'engine/messages/RUN_ERRJ.TXT')));
  const line = catalogue.split(/\r?\n/)[26];  // division by zero
  const name = path.basename(image);
  await page.evaluate((n, bytes) => window.runPage.start([n], [{name: n, bytes: new Uint8Array(bytes)}], {language: 'ja'}),
    name, Array.from(fs.readFileSync(image)));
  const got = await finished();
  equal(got.status, 1, 'exit status');
  contains(await screenText(), line.trim(), 'the Japanese report');
});

// ?image=URL runs an image at once.
await check('?image= runs the image it names', async () => {
  const image = assembleExample('times_table');
  await openPage('?image=images/' + path.basename(image));
  await page.waitForFunction(() => window.runPage.session.status !== null, {timeout: 20000});
  contains(await screenText(), '9|   9  18  27  36  45  54  63  72  81', 'the table on the screen');
});

equal(pageErrors.join('\n'), '', 'errors on the page');

// ---------------------------------------------------------------- speed

// The workloads of bench/ with the N of its full runs, each run BENCH
// times in the page (timed with the page's clock, from the engine's start
// to the program's end; the worker's own start-up, about 0.1 s, is left
// out) and natively (the whole process), in turn; the fastest
// of each (the least disturbed by other work on the machine) and their
// ratio. The last line each writes must agree.
if (BENCH > 0) {
  const workloads = {w1_loop: 15000000, w2_sieve: 500, w3_strings: 1000000, w4_gosub: 10000000, w5_print: 2000000,
    w6_math: 4000000};
  console.log('\nworkload   page (s)  native (s)  page/native');
  await openPage();
  for (const [w, n] of Object.entries(workloads)) {
    const image = assemble(w, fs.readFileSync(path.join(SOURCE, 'bench', 'workloads', w + '.tas')));
    const name = path.basename(image);
    const pageTimes = [];
    const nativeTimes = [];
    for (let i = 0; i < BENCH; ++i) {
      await startInPage(['-NOCOPYRIGHT', name, String(n)], i === 0 ? {[name]: fs.readFileSync(image)} : {});
      const got = await finished(600000);
      pageTimes.push(await page.evaluate(() => window.runPage.session.milliseconds));
      const n0 = process.hrtime.bigint();
      const result = spawnSync(RUN, ['-NOCOPYRIGHT', image, String(n)], {stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 30});
      nativeTimes.push(Number(process.hrtime.bigint() - n0) / 1e6);
      const last = (text) => text.trimEnd().split('\r\n').pop();
      if (i === 0) equal(last(got.both), last(result.stdout.toString('latin1')), `${w}: the last line`);
    }
    const p = Math.min(...pageTimes) / 1000;
    const q = Math.min(...nativeTimes) / 1000;
    console.log(`${w.padEnd(10)} ${p.toFixed(3).padStart(8)}  ${q.toFixed(3).padStart(10)}  ${(p / q).toFixed(2).padStart(11)}`);
  }
}

await browser.close();
server.close();
fs.rmSync(WORK, {recursive: true, force: true});
console.log(`\n${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
