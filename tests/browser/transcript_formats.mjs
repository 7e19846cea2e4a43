// The transcripts that the display writes, read back by well-kept subtitle parsers:
// webvtt-parser (a validator that reports every error) and subtitle (SRT).
//   node transcript_formats.mjs WRITER OUTPUT_FOLDER
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import webvtt from 'webvtt-parser';
import { parseSync } from 'subtitle';

const [writer, output] = process.argv.slice(2);
const folder = join(output, 'transcripts');
mkdirSync(folder, { recursive: true });
execFileSync(writer, [folder], { stdio: 'inherit', timeout: 30000 });
const read = (name) => readFileSync(join(folder, name), 'utf8');

// What a viewer should read, with the times counted from the session start.
const expected = [
  { start: 1000, end: 3250, text: 'Good evening, everyone.', align: 'left' },
  { start: 3250, end: 5000, text: 'Sung ♪ la la ♪ and spoken', align: 'center', italic: '♪ la la ♪' },
  // SRT has no escape: players would act on the tags, so they are left out there.
  { start: 6000, end: 8000, text: '<b>not bold</b> & 1 --> 2', srtText: 'not bold & 1 --> 2', align: 'right' },
  { start: 6000, end: 8000, text: 'second line of one string', align: 'left' },
  { start: 9000, end: 3609000, text: '123', align: 'left' },
  { start: 3609000, end: 3613000, text: 'After an hour', align: 'left' },
];

// The plain text of a parsed WebVTT cue tree, and the text of its italic nodes.
function flatten(node, italic = false, out = { text: '', italic: '' }) {
  for (const child of node.children) {
    if (child.type === 'text') {
      out.text += child.value;
      if (italic) out.italic += child.value;
    } else {
      flatten(child, italic || child.name === 'i', out);
    }
  }
  return out;
}

// The parser's built-in entity table is keyed without the ';' and leaves it in the
// text ("&lt;" reads as "<;"); a table with the full references reads them as the
// WebVTT rules do.
const entities = { '&amp;': '&', '&lt;': '<', '&gt;': '>' };

test('WebVTT: valid, every cue with its time, alignment, italics and literal markup', () => {
  const tree = new webvtt.WebVTTParser(entities).parse(read('session.vtt'), 'subtitles/captions');
  assert.deepEqual(tree.errors, []);
  assert.equal(tree.cues.length, expected.length);
  tree.cues.forEach((cue, i) => {
    const want = expected[i];
    assert.equal(Math.round(cue.startTime * 1000), want.start, `cue ${i} start`);
    assert.equal(Math.round(cue.endTime * 1000), want.end, `cue ${i} end`);
    assert.equal(cue.alignment, want.align, `cue ${i} alignment`);
    const { text, italic } = flatten(cue.tree);
    assert.equal(text, want.text);
    assert.equal(italic, want.italic ?? '');
  });
});

test('SRT: every cue with its time and text', () => {
  const cues = parseSync(read('session.srt')).filter((node) => node.type === 'cue');
  assert.equal(cues.length, expected.length);
  cues.forEach((cue, i) => {
    const want = expected[i];
    assert.equal(cue.data.start, want.start, `cue ${i} start`);
    assert.equal(cue.data.end, want.end, `cue ${i} end`);
    const plain = want.srtText ?? want.text;
    const text = want.italic ? plain.replace(want.italic, `<i>${want.italic}</i>`) : plain;
    assert.equal(cue.data.text, text);
  });
});

test('Plain text: the lines, with a break where the screen was cleared', () => {
  assert.equal(read('session.txt'),
    'Good evening, everyone.\nSung ♪ la la ♪ and spoken\n\n<b>not bold</b> & 1 --> 2\n' +
    'second line of one string\n\n123\nAfter an hour\n');
});
