// SPDX-License-Identifier: MIT
// Damaged copies of archives, made the same way on every run, so that the
// native and the WebAssembly builds of the library are compared on failures
// as well as on the intact corpus: each file cut short at a quarter, a half
// and three quarters of its length, with one byte changed at each of six
// places, and with a run of 32 bytes zeroed at each of two places (the
// places picked by a fixed pseudo-random sequence).
//
// node mutants.mjs OUT_DIR FILE...   (writes OUT_DIR/<n>-<kind>.oxu)
import fs from "node:fs";
import path from "node:path";

const [outDir, ...files] = process.argv.slice(2);

// xorshift32: the same places for the same inputs, whatever the machine.
function sequence(seed) {
    let x = seed >>> 0 || 1;
    return () => {
        x ^= x << 13; x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5; x >>>= 0;
        return x;
    };
}

fs.mkdirSync(outDir, { recursive: true });
files.forEach((file, n) => {
    const data = fs.readFileSync(file);
    if (data.length < 2)
        return;
    const next = sequence(0x9E3779B9 ^ (n + 1) * 2654435761);
    const write = (kind, bytes) => fs.writeFileSync(path.join(outDir, `${n}-${kind}.oxu`), bytes);
    for (const quarter of [1, 2, 3])
        write(`cut${quarter}`, data.subarray(0, Math.floor(data.length * quarter / 4)));
    for (let i = 0; i < 6; i++) {
        const copy = Buffer.from(data);
        copy[next() % copy.length] ^= 1 + next() % 255;
        write(`byte${i}`, copy);
    }
    for (let i = 0; i < 2; i++) {
        const copy = Buffer.from(data);
        const at = next() % copy.length;
        copy.fill(0, at, Math.min(at + 32, copy.length));
        write(`zero${i}`, copy);
    }
});
