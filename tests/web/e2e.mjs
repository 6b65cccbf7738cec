// SPDX-License-Identifier: MIT
// The browser page end to end, in Debian's Chromium driven headless: load
// archives through the file input, compare the table with `oxu list --json`,
// run Test, download members (one file, a folder through the test's stand-in
// for the folder picker, and one .zip) and compare their bytes with what unoxu
// extracts, open a damaged archive and a file that is no archive, and open an
// archive whose names carry markup that must never run.  The page is served
// from 127.0.0.1 and must ask for nothing else.
//
// node e2e.mjs WEB_DIR NATIVE_BUILD_DIR WORK_DIR ARCHIVE...   (run.sh passes these;
// the first archive is the sample, the last one holds the name patched with markup)
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import zlib from "node:zlib";

const [webDir, nativeDir, workDir, ...archives] = process.argv.slice(2);
const oxuBin = path.join(nativeDir, "src/oxu/oxu");
const unoxuBin = path.join(nativeDir, "unoxu");
const corpusCheckBin = path.join(nativeDir, "tests/corpus_check");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

function serve(root) {
    const server = http.createServer((request, response) => {
        const name = path.normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
        const file = path.join(root, name === "/" ? "index.html" : name);
        if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function listing(archive) {
    return execFileSync(oxuBin, ["list", "--json", archive], { encoding: "utf8" })
        .split("\n").filter(Boolean).map((line) => JSON.parse(line)).filter((r) => "index" in r);
}

// The member lines of `unoxu -l`: size, "Mon DD YYYY hh:mm" and name.
function unoxuList(archive) {
    const text = execFileSync(unoxuBin, ["-l", archive], { encoding: "utf8" });
    const lines = [...text.matchAll(/^ *(\d+) (\w{3} \d\d \d{4} \d\d:\d\d) (.*)$/gm)];
    return { text, members: lines.map((m) => ({ size: m[1], when: m[2], name: m[3] })) };
}

// The page's "YYYY-MM-DD hh:mm:ss" in the form `unoxu -l` shows.
function unoxuDate(iso) {
    const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
    const [, year, month, day, time] = iso.match(/^(\d{4})-(\d\d)-(\d\d) (\d\d:\d\d):\d\d$/);
    return `${months[Number(month) - 1]} ${day} ${year} ${time}`;
}

// The reason the library gives for each member that fails, by directory
// index, from the native build of the C program that reads as the page does.
function nativeReasons(archive) {
    const text = execFileSync(corpusCheckBin, [archive], { encoding: "utf8" });
    const reasons = new Map();
    let index = -1;
    for (const line of text.split("\n")) {
        const entry = line.match(/^  (\d+) /);
        if (entry)
            index = Number(entry[1]);
        const read = line.match(/^    read (-\d+) \d+ \d+ (.*)$/);
        if (read)
            reasons.set(index, read[2]);
    }
    return reasons;
}

// Each entry's ratio as the page must show it, from the native build's
// view of the entry's compression unit: "" for directories and empty members.
function nativeRatios(archive) {
    const text = execFileSync(corpusCheckBin, [archive], { encoding: "utf8" });
    const ratios = new Map();
    let index = -1, isFile = false;
    for (const line of text.split("\n")) {
        const entry = line.match(/^  (\d+) .* dir (\d) size (\d+) /);
        if (entry) {
            index = Number(entry[1]);
            isFile = entry[2] === "0" && entry[3] !== "0";
        }
        const unit = line.match(/^    unit (-?\d+) \d+ (\d+) (\d+)$/);
        if (unit) {
            const [found, packed, unpacked] = [Number(unit[1]), Number(unit[2]), Number(unit[3])];
            ratios.set(index, isFile && found === 0 && unpacked ? `${(100 * packed / unpacked).toFixed(1)}%` : "");
        }
    }
    return ratios;
}

function unoxuTree(archive) {
    const out = fs.mkdtempSync(path.join(workDir, "unoxu-"));
    try {
        execFileSync(unoxuBin, [`-o${out}`, archive], { stdio: "ignore" });
    } catch (error) { /* a status above 0 still leaves what it wrote */ }
    const tree = new Map();
    const walk = (dir) => {
        for (const item of fs.readdirSync(dir, { withFileTypes: true })) {
            const full = path.join(dir, item.name);
            if (item.isDirectory())
                walk(full);
            else
                tree.set(path.relative(out, full), fs.readFileSync(full));
        }
    };
    walk(out);
    return tree;
}

function unzip(file) {
    const out = fs.mkdtempSync(path.join(workDir, "zip-"));
    execFileSync("python3", ["-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        + "assert z.testzip() is None; z.extractall(sys.argv[2])", file, out]);
    return out;
}

// The archive with one stored name replaced by another of the same length and
// the record's check made right (a stored directory, names found from the end).
function patchName(data, oldName, newName) {
    const at = data.lastIndexOf(Buffer.from(oldName, "latin1"));
    assert.ok(at > 38 && oldName.length === newName.length);
    const record = at - 38;
    const length = 38 + data.readUInt16LE(record + 26) + data[record + 10] + data.readUInt16LE(record + 24);
    const patched = Buffer.from(data);
    Buffer.from(newName, "latin1").copy(patched, at);
    patched.writeUInt16LE(0, record + 36);
    patched.writeUInt16LE(zlib.crc32(patched.subarray(record, record + length)) & 0xFFFF, record + 36);
    return patched;
}

async function openArchive(page, file) {
    // Nothing of the archive shown before may pass for the new one.
    await page.evaluate(() => {
        document.getElementById("status").textContent = "";
        document.getElementById("archive").hidden = true;
        document.getElementById("file").value = "";   // the same file again is a change too
    });
    await page.setInputFiles("#file", file);
    await page.waitForFunction(() => {
        const status = document.getElementById("status");
        return status.classList.contains("error") || !document.getElementById("archive").hidden;
    }, null, { timeout: 120000 });
}

async function tableRows(page) {
    return page.$$eval("#members tbody tr", (rows) => rows.map((row) => ({
        index: Number(row.dataset.index),
        cells: [...row.cells].map((c) => c.textContent),
    })));
}

async function main() {
    const server = await serve(path.resolve(webDir));
    const origin = `http://127.0.0.1:${server.address().port}`;
    const browser = await chromium.launch({
        executablePath: "/usr/bin/chromium",
        args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-sync",
               "--disable-background-networking", "--disable-component-update"],
    });
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    const foreign = [];
    page.on("request", (request) => {
        const url = request.url();
        if (!url.startsWith(origin) && !url.startsWith("blob:") && !url.startsWith("data:"))
            foreign.push(url);
    });
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    await page.goto(origin + "/");

    // The sample as `unoxu -l` lists it: comment, then sizes, dates and names
    // of the files in directory order.
    {
        await openArchive(page, archives[0]);
        const expected = unoxuList(archives[0]);
        const comment = await page.$eval("#comment", (c) => c.textContent);
        assert.ok(comment.length > 0 && expected.text.includes(comment), comment);
        const files = (await tableRows(page)).filter((r) => !r.cells[1].endsWith("/"))
            .map((r) => ({ size: r.cells[2].replaceAll(",", ""), when: unoxuDate(r.cells[3]), name: r.cells[1] }));
        assert.deepEqual(files, expected.members);
    }

    for (const archive of archives) {
        await openArchive(page, archive);
        assert.equal(await page.$eval("#status", (s) => s.className), "", await page.$eval("#status", (s) => s.textContent));
        // The table against oxu list --json: names, sizes, dates.
        const expected = listing(archive);
        const rows = await tableRows(page);
        assert.equal(rows.length, expected.length, archive);
        for (const row of rows) {
            const record = expected.find((r) => r.index === row.index);
            assert.equal(row.cells[1], record.name + (record.type === "directory" ? "/" : ""));
            if (record.type !== "directory")
                assert.equal(row.cells[2].replaceAll(",", ""), String(record.size));
            assert.equal(row.cells[3], record.modified.replace("T", " "));
        }
        // The ratio column: each member's unit, as the native library sees it.
        const ratios = nativeRatios(archive);
        const ratioColumn = await page.$$eval("#members thead th", (heads) => heads.findIndex((h) => h.dataset.key === "ratio"));
        assert.ok(ratioColumn > 0, "a Ratio column");
        for (const row of rows)
            assert.equal(row.cells[ratioColumn], ratios.get(row.index), `ratio of entry ${row.index}`);
        assert.ok(rows.some((row) => /^\d+\.\d%$/.test(row.cells[ratioColumn])), "some ratio shown");
        // Test: every file intact.
        await page.click("#test");
        await page.waitForFunction(() => /intact|failed/.test(document.getElementById("status").textContent),
                                   null, { timeout: 300000 });
        assert.match(await page.$eval("#status", (s) => s.textContent), /^All \d+ files are intact\.$/);
        // Everything as one .zip, compared with unoxu's files.
        const tree = unoxuTree(archive);
        await page.check("#as-zip");
        const [zipDownload] = await Promise.all([page.waitForEvent("download"), page.click("#download-all")]);
        const zipFile = path.join(workDir, "all.zip");
        await zipDownload.saveAs(zipFile);
        const unzipped = unzip(zipFile);
        for (const [name, bytes] of tree)
            assert.ok(bytes.equals(fs.readFileSync(path.join(unzipped, name))), name);
        // One member as itself.
        await page.uncheck("#as-zip");
        const [name, bytes] = [...tree].sort((a, b) => b[1].length - a[1].length)[0];
        const row = rows.find((r) => r.cells[1] === name);
        await page.evaluate(() => { window.showDirectoryPicker = undefined; window.oxuTestFolder = undefined; });
        await page.check(`#members tbody tr[data-index="${row.index}"] input.pick`);
        const [one] = await Promise.all([page.waitForEvent("download"), page.click("#download-selected")]);
        const oneFile = path.join(workDir, "one");
        await one.saveAs(oneFile);
        assert.ok(fs.readFileSync(oneFile).equals(bytes), name);
        await page.uncheck(`#members tbody tr[data-index="${row.index}"] input.pick`);
        // Into a folder: the origin's private file system stands in for the picker.
        await page.evaluate(async () => { window.oxuTestFolder = await navigator.storage.getDirectory(); });
        await page.click("#download-all");
        await page.waitForFunction(() => /written into the folder/.test(document.getElementById("status").textContent),
                                   null, { timeout: 300000 });
        const written = await page.evaluate(async () => {
            const folderName = document.getElementById("status").textContent.match(/folder "(.*)"/)[1];
            const root = await (await navigator.storage.getDirectory()).getDirectoryHandle(folderName);
            const files = {};
            const walk = async (dir, prefix) => {
                for await (const [entryName, handle] of dir.entries()) {
                    if (handle.kind === "directory")
                        await walk(handle, prefix + entryName + "/");
                    else
                        files[prefix + entryName] = Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
                }
            };
            await walk(root, "");
            return files;
        });
        assert.deepEqual(Object.keys(written).sort(), [...tree.keys()].sort());
        for (const [name2, bytes2] of tree)
            assert.ok(Buffer.from(written[name2]).equals(bytes2), name2);
    }

    // A damaged archive (compressed data changed, the directory intact): Test
    // gives each failing member the library's own reason, as the native build
    // gives it, and passes the others.
    const sample = fs.readFileSync(archives[0]);
    const damaged = Buffer.from(sample);
    for (let at = 200; at < 240; at += 4)
        damaged[at] ^= 0x55;
    const damagedFile = path.join(workDir, "damaged.oxu");
    fs.writeFileSync(damagedFile, damaged);
    const expectedReasons = nativeReasons(damagedFile);
    assert.ok(expectedReasons.size > 0);
    await openArchive(page, damagedFile);
    assert.equal(await page.$eval("#status", (s) => s.className), "");
    await page.click("#test");
    await page.waitForFunction(() => /intact|failed/.test(document.getElementById("status").textContent),
                               null, { timeout: 120000 });
    assert.match(await page.$eval("#status", (s) => s.textContent),
                 new RegExp(`^${expectedReasons.size} of \\d+ files failed the test\\.$`));
    const verdicts = await page.$$eval("#members tbody tr:not(.dir)", (rows) =>
        rows.map((row) => [Number(row.dataset.index), row.cells[row.cells.length - 1].textContent]));
    for (const [index, verdict] of verdicts)
        assert.equal(verdict, expectedReasons.get(index) ?? "OK", `member ${index}`);
    // No archive at all.
    const textFile = path.join(workDir, "notes.txt");
    fs.writeFileSync(textFile, "just some text, no archive in here\n".repeat(50));
    await openArchive(page, textFile);
    assert.ok(await page.$eval("#status", (s) => s.classList.contains("error")));
    assert.ok((await page.$eval("#status", (s) => s.textContent)).length > 5);
    assert.ok(await page.$eval("#archive", (a) => a.hidden));

    // Markup in stored names is shown as text and never runs.
    const hostileFile = path.join(workDir, "hostile.oxu");
    const plain = "markup_name_0000000000000000000000.txt";
    const markup = "<script>window.pwned=1<\\script>".padEnd(plain.length - 4, "x") + ".txt";
    fs.writeFileSync(hostileFile, patchName(fs.readFileSync(archives[archives.length - 1]), plain, markup));
    await openArchive(page, hostileFile);
    const names = (await tableRows(page)).map((r) => r.cells[1]);
    assert.ok(names.includes(markup.replace("\\", "/")), names.join(" | "));
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.$$eval("#members tbody script, #members tbody img", (n) => n.length), 0);

    await page.setViewportSize({ width: 1100, height: 800 });
    await openArchive(page, archives[0]);
    const shot = path.join(workDir, "page.png");
    await page.screenshot({ path: shot, fullPage: true });
    console.log(`screenshot: ${shot}`);

    assert.deepEqual(foreign, [], "requests beyond the page's own files");
    assert.deepEqual(pageErrors, []);
    await browser.close();
    server.close();
    console.log("web page: all checks passed");
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
