// The page pattern over the page matcher_bench wrote, in node's RegExp with flags "gim" (the
// matcher's defaults), every group read:
//   node matcher_bench.js PAGE_FILE catalogue|search|one-line [ITERATIONS]
'use strict';
const fs = require('fs');

const cataloguePattern =
  '<td class="mName"><a target="h" href="/up/(.*?).html">(.*?)</a></td>\r\n' +
  '<td class="mtime">(.*?)</td>\r\n' +
  '<td><a target="t" href="/up/(.*?)"><img src="/img/st.gif"></a></td>\r\n' +
  '<td>(.*?)</td>\r\n' +
  '<td class="mDate">(.*?)</td></tr>\r\n';
const searchPattern = '<a target="t" href="/p/(.*?)">(.*?)<font color=#ff0000>(.*?)</font>*(.*?).</a></td>';

const pageFile = process.argv[2];
const kind = process.argv[3] || 'catalogue';
const iterations = Number(process.argv[4] || 7);
const pattern = kind === 'catalogue' ? cataloguePattern : searchPattern;
const groups = kind === 'catalogue' ? 6 : 4;
const bytes = fs.statSync(pageFile).size;
const page = fs.readFileSync(pageFile, 'utf8');
// Rows generated: one "<tr class=" per catalogue row, one "<tr><td>" per result row.
const rows = page.split(kind === 'catalogue' ? '<tr class="row' : '<tr><td>').length - 1;

const times = [];
const cpuTimes = [];  // user + system time of the process, steadier than wall time on a busy machine
let matched = 0;
let groupChars = 0;
for (let i = 0; i < iterations; i++) {
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  const re = new RegExp(pattern, 'gim');
  matched = 0;
  groupChars = 0;
  let m;
  while ((m = re.exec(page)) !== null) {
    matched++;
    for (let g = 1; g <= groups; g++) groupChars += m[g].length;
  }
  const cpu = process.cpuUsage(cpuStart);
  cpuTimes.push((cpu.user + cpu.system) / 1e3);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
const medianOf = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const median = medianOf(times);
console.log(`node rows=${rows} matched=${matched} group_chars=${groupChars} page_bytes=${bytes} ` +
  `median_ms=${median.toFixed(2)} cpu_ms=${medianOf(cpuTimes).toFixed(3)} min_cpu_ms=${Math.min(...cpuTimes).toFixed(3)} ` +
  `rows_per_s=${(rows / (median / 1000)).toFixed(0)} ` +
  `mb_per_s=${(bytes / 1e6 / (median / 1000)).toFixed(1)}`);
