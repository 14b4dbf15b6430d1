// Reference results for the matcher's differential test, from node's RegExp.
// Reads one case per line (JSON: pattern, subject, flags, replacements; UTF-8) and writes one
// result per line, words separated by spaces, texts as the hex digits of their UTF-8:
//   "error"                          the pattern does not compile
//   "ok" M G (I V0 V1 .. VG){M} R..  M matches, G groups; per match its index in code units,
//                                    its value and each group's ("-" when it took no part);
//                                    R: String.prototype.replace with the same expression,
//                                    one per template
'use strict';
const readline = require('readline');

const hex = (text) => (text === null || text === undefined ? '-' : Buffer.from(text, 'utf8').toString('hex') || '.');

function run(testCase) {
  let expression;
  try {
    expression = new RegExp(testCase.pattern, testCase.flags);
  } catch (e) {
    return 'error';
  }
  const matches = [];
  let groups = 0;
  if (expression.global) {
    for (let found = expression.exec(testCase.subject); found !== null; found = expression.exec(testCase.subject)) {
      matches.push({ index: found.index, values: Array.from(found, (v) => (v === undefined ? null : v)) });
      groups = found.length - 1;
      if (found[0].length === 0)
        expression.lastIndex++;
    }
  } else {
    const found = expression.exec(testCase.subject);
    if (found !== null) {
      matches.push({ index: found.index, values: Array.from(found, (v) => (v === undefined ? null : v)) });
      groups = found.length - 1;
    }
  }
  const words = ['ok', matches.length, groups];
  for (const match of matches)
    words.push(match.index, ...match.values.map(hex));
  for (const template of testCase.replacements)
    words.push(hex(testCase.subject.replace(new RegExp(testCase.pattern, testCase.flags), template)));
  return words.join(' ');
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on('line', (line) => {
  process.stdout.write(run(JSON.parse(line)) + '\n');
});
