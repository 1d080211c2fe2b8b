// The page's worker: the converter (the module linked in, with the host library) runs here, so
// that a large document converts without holding up the page. The site puts this file after the
// converter's loader in one script, which the page starts from a blob: URL.
//
// Messages from the page, handled one at a time in order:
//   {type: 'init', module}                    the compiled WebAssembly.Module
//   {type: 'open', name, bytes}               the document (an ArrayBuffer, transferred)
//   {type: 'info'}                            vw3 info's report of the module and the document
//   {type: 'convert', job, format, options}   options: {charset, commands, wrap, width}
// Messages to the page:
//   {type: 'ready', formats, charsets}        formats: [{name, extension, type, label}]
//   {type: 'opened', name, size, judged, utf8, error}
//   {type: 'info', text}
//   {type: 'output', job, bytes, position}    a piece of the output (transferred) and how far
//                                             the module has read the document
//   {type: 'done', job, error, milliseconds}
'use strict';

/* global createQxvw3Converter */

let converter = null;
const waiting = [];
let job = null; // the conversion whose output is coming

function call(name, returns, types, args) {
  return converter.ccall(name, returns, types, args);
}

function output(bytes, position) {
  const piece = bytes.slice(); // out of the WebAssembly memory, which the next piece reuses
  self.postMessage({ type: 'output', job, bytes: piece, position }, [piece.buffer]);
}

function handle(message) {
  switch (message.type) {
    case 'open': {
      const bytes = new Uint8Array(message.bytes);
      const at = call('qxvw3_document_buffer', 'number', ['number'], [bytes.length]);
      let error = '';
      if (at === 0) {
        error = `${message.name}: too large to be converted in this browser`;
      } else {
        converter.HEAPU8.set(bytes, at);
        error = call('qxvw3_document_open', 'string', ['string'], [message.name]);
      }
      const judgement = error ? 0 : call('qxvw3_document_judge', 'number', [], []);
      self.postMessage({
        type: 'opened', name: message.name, size: bytes.length, error,
        judged: judgement & 3, utf8: (judgement & 4) !== 0,
      });
      break;
    }
    case 'info':
      self.postMessage({ type: 'info', text: call('qxvw3_info', 'string', [], []) });
      break;
    case 'convert': {
      const o = message.options;
      job = message.job;
      const start = performance.now();
      const error = call('qxvw3_convert', 'string', ['string', 'string', 'number', 'number', 'number'],
        [message.format, o.charset, o.commands ? 1 : 0, o.wrap ? 1 : 0, o.width || 0]);
      self.postMessage({ type: 'done', job, error, milliseconds: performance.now() - start });
      job = null;
      break;
    }
    default:
      break;
  }
}

function formats() {
  return call('qxvw3_formats', 'string', [], []).split('\n').filter(Boolean).map((line) => {
    const [name, extension, type, label] = line.split('\t');
    return { name, extension, type, label };
  });
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'init') {
    createQxvw3Converter({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(message.module, imports).then((instance) => done(instance, message.module));
        return {};
      },
      qxvw3Output: output,
      print: () => {},
      printErr: (text) => console.warn(text),
    }).then((instance) => {
      converter = instance;
      const charsets = (message.charsets || []).filter(
        (name) => call('qxvw3_charset_known', 'number', ['string'], [name]) === 1);
      self.postMessage({ type: 'ready', formats: formats(), charsets });
      while (waiting.length > 0) handle(waiting.shift());
    });
    return;
  }
  if (converter === null) waiting.push(message);
  else handle(message);
};
