// SPDX-License-Identifier: Apache-2.0
// pixelmatch over two PNG files, writing its diff PNG: the whole job a
// user's script would run. Usage: node pixelmatch_diff.mjs A.png B.png OUT.png
import fs from 'node:fs';
import { PNG } from 'pngjs';
import pixelmatch from 'pixelmatch';

const [a, b, out] = process.argv.slice(2);
const img1 = PNG.sync.read(fs.readFileSync(a));
const img2 = PNG.sync.read(fs.readFileSync(b));
const { width, height } = img1;
const diff = new PNG({ width, height });
const n = pixelmatch(img1.data, img2.data, diff.data, width, height, { threshold: 0.1 });
fs.writeFileSync(out, PNG.sync.write(diff));
console.log(`${n} different pixels`);
