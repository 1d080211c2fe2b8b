// Volkswriter 3 documents made for the browser tests: every byte value, a few kinds of file that
// are no documents, and large documents of generated text, the same bytes on every run.
import zlib from 'node:zlib';

const CR_LF = [13, 10];
const HARD_RETURN = [20, 13, 10];

function bytesOf(text) { return Array.from(Buffer.from(text, 'latin1')); }

// Every byte a document can hold as text, 32 to 255 (250 only inside a word, where it starts no
// layout line): sixteen to a line, each line a paragraph of its own; then each byte again as a
// word of its own between blanks, and in pairs, so that a decoder that waits for the rest of a
// sequence meets a blank or another byte.
export function everyByteDocument() {
  const out = [];
  const byte = (b) => (b === 250 ? [120, 250, 120] : [b]); // "x·x"
  for (let row = 2; row < 16; row += 1) {
    out.push(...bytesOf(`${row.toString(16)}: `));
    for (let low = 0; low < 16; low += 1) out.push(...byte(row * 16 + low));
    out.push(...HARD_RETURN);
  }
  for (let row = 2; row < 16; row += 1) {
    for (let low = 0; low < 16; low += 1) out.push(...byte(row * 16 + low), 32);
    out.push(...HARD_RETURN);
  }
  for (let b = 128; b < 256; b += 1) out.push(...byte(b), ...byte(255 - b + 128), 32);
  out.push(...HARD_RETURN);
  return Buffer.from(out);
}

// Text in UTF-8 with letters beyond ASCII, which vw3 says may want --charset UTF-8.
export function utf8Document() {
  return Buffer.from('Grüße aus Köln, café crème, naïve Ελληνικά и русский текст.\x14\r\n'
    + 'Zweite Zeile: 3 € für ½ Kuchen.\x14\r\n', 'utf8');
}

// Files that are clearly no documents, and what they are.
export function nonDocuments() {
  const text = Buffer.from('This is plain text, compressed so that it is no longer text at all. '.repeat(40));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    zlib.deflateSync(Buffer.alloc(4096, 7)),
  ]);
  const utf16 = Buffer.from('\ufeffA letter in UTF-16, which is not a Volkswriter 3 document.\r\n'.repeat(20), 'utf16le');
  return [
    { name: 'notes.txt.gz', bytes: zlib.gzipSync(text), what: 'gzip data' },
    { name: 'picture.png', bytes: png, what: 'a PNG image' },
    { name: 'letter-utf16.txt', bytes: utf16, what: 'UTF-16 text' },
  ];
}

// A small pseudo-random generator (splitmix32): the same document on every run.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x9e3779b9) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b) >>> 0;
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35) >>> 0;
    return (z ^ (z >>> 16)) >>> 0;
  };
}

const SYLLABLES = ['ka', 'lo', 'mer', 'tis', 'an', 'dre', 'vo', 'sul', 'ip', 'nor', 'be', 'chan', 'ti', 'wes',
  'gra', 'o', 'fen', 'du', 'ral', 'sim', 'po', 'ek', 'han', 'li'];
// Attribute codes with the byte that ends each (the same code again).
const ATTRIBUTES = [18, 31, 29, 28, 24, 25];

// A document of about size bytes: rulers, headers and footers, paragraphs of words with soft line
// ends, attributes, marks, hard spaces, page numbers, empty lines and page breaks.
export function largeDocument(size, seed = 1) {
  const next = generator(seed);
  const pick = (n) => next() % n;
  const syllables = SYLLABLES.map((text) => Buffer.from(text, 'latin1'));
  const out = Buffer.alloc(size + 4096);
  let at = 0;
  const put = (...bytes) => {
    for (const b of bytes) out[at++] = b;
  };
  const putText = (text) => { at += out.write(text, at, 'latin1'); };
  const putWord = () => {
    let length = 0;
    for (let s = 1 + pick(3); s > 0; s -= 1) {
      const syllable = syllables[pick(syllables.length)];
      syllable.copy(out, at);
      at += syllable.length;
      length += syllable.length;
    }
    return length;
  };
  put(250);
  putText('\\----#----+----.----+----.----+----.----+----.----+----.----+----/');
  put(...HARD_RETURN);
  putText('..HEAD1EC Generated report, page ');
  put(0, ...HARD_RETURN);
  putText('..FOOT1OR A document made for the viewer\'s tests');
  put(...HARD_RETURN);
  let line = 0;
  while (at < size) {
    const lines = 2 + pick(6);
    for (let l = 0; l < lines && at < size; l += 1) {
      let column = 0;
      const width = 55 + pick(20);
      while (column < width) {
        const r = pick(100);
        if (r < 6) {
          const code = ATTRIBUTES[pick(ATTRIBUTES.length)];
          put(code);
          column += putWord();
          put(code);
        } else if (r < 7) {
          put(7); // a mark, to the paragraph's end
          column += putWord();
        } else if (r < 8) {
          column += putWord();
          put(22, 49, 50); // a hard space and "12"
          column += 3;
        } else if (r < 10) {
          column += putWord();
          put(0x82 + pick(20)); // a letter of the PC's character set
          column += 1;
        } else {
          column += putWord();
        }
        column += 1;
        if (column < width) put(32);
      }
      put(...(l + 1 === lines ? HARD_RETURN : CR_LF));
      line += 1;
    }
    if (pick(4) === 0) put(...CR_LF); // an empty line
    if (line > 50) {
      put(26, 26, 76, ...CR_LF);
      line = 0;
    }
  }
  return out.subarray(0, at);
}
