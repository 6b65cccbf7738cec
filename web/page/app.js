// SPDX-License-Identifier: MIT
// The page: choose or drop an archive, see its comment and members, filter
// and sort them, test them, download them.  All decoding happens in
// worker.js; this side only shows results.  Stored names and comments are
// untrusted text: they only ever become textContent, never markup.
import { ZipWriter } from "./zip.js";

const $ = (id) => document.getElementById(id);
// The method of the first block of a member's unit, named as `oxu list` names it.
const METHODS = { 0: "stored", 1: "lz", 2: "bwt", 3: "lz" };

const state = {
    worker: null,
    archive: null,      // {name, size, entries, comment, encoding}
    results: new Map(), // index -> {ok, reason}
    sort: { key: "index", descending: false },
    busy: false,
    pending: null,      // the running operation's handlers
};

function setStatus(text, error = false) {
    $("status").textContent = text;
    $("status").className = error ? "error" : "";
}

function setProgress(done, total) {
    const bar = $("progress");
    bar.hidden = total === 0;
    bar.max = Math.max(total, 1);
    bar.value = done;
}

function dosDate(entry) {
    const year = 1980 + (entry.date >> 9), month = (entry.date >> 5) & 15, day = entry.date & 31;
    const hour = entry.time >> 11, minute = (entry.time >> 5) & 63, second = (entry.time & 31) * 2;
    const pad = (n) => String(n).padStart(2, "0");
    return `${year}-${pad(month)}-${pad(day)} ${pad(hour)}:${pad(minute)}:${pad(second)}`;
}

function startWorker() {
    if (state.worker)
        state.worker.terminate();
    state.worker = new Worker("worker.js");
    state.worker.onmessage = (event) => onMessage(event.data);
    state.worker.onerror = (event) => {
        event.preventDefault();
        finish();
        setStatus("The decoder stopped: " + (event.message || "unknown failure") +
                  ". Open the archive again.", true);
        state.worker = null;
    };
}

function onMessage(message) {
    switch (message.op) {
    case "opened": return showArchive(message);
    case "names": return renameEntries(message);
    case "progress":
        setProgress(message.done, message.total);
        if (message.what === "listing")
            setStatus(`Reading the directory: ${message.done} of ${message.total} entries`);
        return;
    case "error":
        finish();
        setStatus(message.message, true);
        return;
    default:
        if (state.pending)
            state.pending(message);
    }
}

async function openFile(file) {
    if (!file)
        return;
    startWorker();
    state.archive = null;
    state.results.clear();
    $("archive").hidden = true;
    setStatus(`Opening ${file.name}...`);
    state.busy = true;
    state.worker.postMessage({ op: "open", file, encoding: $("encoding").value });
}

function showArchive(message) {
    state.busy = false;
    setProgress(0, 0);
    state.archive = message;
    $("archive").hidden = false;
    $("archive-name").textContent = message.name;
    $("comment").hidden = message.comment === null;
    $("comment").textContent = message.comment || "";
    const files = message.entries.filter((e) => !e.isDir);
    const total = files.reduce((sum, e) => sum + e.size, 0);
    // Members share compressed units, so the ratio is the archive's as a whole.
    const ratio = total ? ` in an archive of ${message.size.toLocaleString("en")} (${(100 * message.size / total).toFixed(1)}%)` : "";
    $("summary").textContent = `${files.length} files, ${total.toLocaleString("en")} bytes${ratio}; names in ${message.encoding}`;
    if (message.directoryError)
        setStatus(`The archive's directory is damaged after ${message.entries.length} entries: ${message.directoryError}`, true);
    else
        setStatus(`${message.entries.length} entries.`);
    render();
}

function renameEntries(message) {
    message.names.forEach((name, i) => { state.archive.entries[i].name = name; });
    $("comment").textContent = message.archiveComment || "";
    $("summary").textContent = $("summary").textContent.replace(/names in .*$/, `names in ${message.encoding}`);
    render();
}

function sortKey(entry, key) {
    switch (key) {
    case "name": return entry.name;
    case "size": return entry.size;
    case "date": return entry.date * 65536 + entry.time;
    case "method": return METHODS[entry.method] || "";
    case "ratio": return entry.unit && entry.unit.unpacked ? entry.unit.packed / entry.unit.unpacked : -1;
    case "result": { const r = state.results.get(entry.index); return r ? (r.ok ? 1 : 2) : 0; }
    default: return entry.index;
    }
}

// The ratio of the member's compression unit (a member has no packed size
// of its own: the members of a unit are compressed together), as a share of
// what the unit decodes to; empty for directories and empty members.
function unitRatio(entry) {
    if (entry.isDir || entry.size === 0 || !entry.unit)
        return "";
    return entry.unit.unpacked ? `${(100 * entry.unit.packed / entry.unit.unpacked).toFixed(1)}%` : "";
}

function render() {
    const filter = $("filter").value.toLowerCase();
    const { key, descending } = state.sort;
    const rows = state.archive.entries
        .filter((e) => !filter || e.name.toLowerCase().includes(filter))
        .sort((a, b) => {
            const x = sortKey(a, key), y = sortKey(b, key);
            const order = x < y ? -1 : x > y ? 1 : a.index - b.index;
            return descending ? -order : order;
        });
    const body = document.createElement("tbody");
    for (const entry of rows) {
        const row = body.insertRow();
        row.dataset.index = entry.index;
        if (entry.isDir)
            row.className = "dir";
        const pick = document.createElement("input");
        pick.type = "checkbox";
        pick.className = "pick";
        pick.disabled = entry.isDir;
        pick.setAttribute("aria-label", "select " + entry.name);
        row.insertCell().append(pick);
        const cell = (text, className) => {
            const c = row.insertCell();
            c.textContent = text;
            if (className)
                c.className = className;
            return c;
        };
        cell(entry.name + (entry.isDir ? "/" : ""), "name");
        cell(entry.isDir ? "" : entry.size.toLocaleString("en"), "number");
        cell(dosDate(entry));
        cell(entry.isDir ? "" : METHODS[entry.method] || "?");
        cell(unitRatio(entry), "number");
        const result = state.results.get(entry.index);
        cell(result ? (result.ok ? "OK" : result.reason) : "", result ? (result.ok ? "ok" : "bad") : "");
    }
    $("members").replaceChild(body, $("members").tBodies[0]);
    updateButtons();
}

function selected() {
    return [...document.querySelectorAll("#members tbody input.pick:checked")]
        .map((box) => Number(box.closest("tr").dataset.index));
}

function updateButtons() {
    $("download-selected").disabled = state.busy || selected().length === 0;
    for (const id of ["test", "download-all"])
        $(id).disabled = state.busy || !state.archive;
}

function finish() {
    state.busy = false;
    state.pending = null;
    setProgress(0, 0);
    if (state.archive)
        updateButtons();
}

function runTest() {
    const files = state.archive.entries.filter((e) => !e.isDir).map((e) => e.index);
    state.busy = true;
    updateButtons();
    setStatus("Testing...");
    let failed = 0;
    state.pending = (message) => {
        if (message.op === "tested") {
            state.results.set(message.index, { ok: message.ok, reason: message.reason });
            if (!message.ok)
                failed++;
        } else if (message.op === "done") {
            finish();
            render();
            setStatus(failed ? `${failed} of ${files.length} files failed the test.` : `All ${files.length} files are intact.`, failed > 0);
        }
    };
    state.worker.postMessage({ op: "test", indices: files });
}

// A stored name as path components, or null when it would leave the folder
// (absolute, a drive, a ".." component): the rules of the disk writer.
function safeParts(name) {
    if (name.startsWith("/") || /^[A-Za-z]:/.test(name))
        return null;
    const parts = name.split("/").filter((p) => p !== "" && p !== ".");
    if (parts.length === 0 || parts.some((p) => p === ".." || p.includes("\\") || p.includes("\0")))
        return null;
    return parts;
}

// Decodes the members with these indices in order, handing each to take(entry, blob|null, outcome).
function decodeMembers(indices, take) {
    return new Promise((resolve) => {
        let pieces = [];
        const byIndex = new Map(state.archive.entries.map((e) => [e.index, e]));
        state.busy = true;
        updateButtons();
        state.pending = async (message) => {
            if (message.op === "start")
                pieces = [];
            else if (message.op === "chunk")
                pieces.push(message.bytes);
            else if (message.op === "end") {
                const entry = byIndex.get(message.index);
                take(entry, message.ok ? new Blob(pieces) : null, message);
                pieces = [];
            } else if (message.op === "done") {
                finish();
                resolve();
            }
        };
        state.worker.postMessage({ op: "extract", indices });
    });
}

async function pickFolder() {
    if (window.oxuTestFolder)          // the end-to-end test's stand-in for the folder picker
        return window.oxuTestFolder;
    if (!window.showDirectoryPicker)
        return null;
    try {
        return await window.showDirectoryPicker({ mode: "readwrite" });
    } catch (error) {
        return error.name === "AbortError" ? undefined : null;
    }
}

async function exists(folder, name) {
    for (const get of [(n) => folder.getFileHandle(n), (n) => folder.getDirectoryHandle(n)]) {
        try { await get(name); return true; } catch (error) { /* not there */ }
    }
    return false;
}

// A new folder inside the one chosen, named after the archive, so that
// nothing there is ever overwritten.
async function newFolder(parent, base) {
    for (let n = 1; ; n++) {
        const name = n === 1 ? base : `${base} (${n})`;
        if (!(await exists(parent, name)))
            return parent.getDirectoryHandle(name, { create: true });
    }
}

async function download(indices) {
    const zip = $("as-zip").checked;
    const folder = zip ? null : await pickFolder();
    if (folder === undefined)
        return;   // the user closed the picker
    const problems = [];
    let written = 0;
    const base = state.archive.name.replace(/\.[^.]*$/, "") || "archive";
    if (folder) {
        const target = await newFolder(folder, base);
        const writes = [];
        await decodeMembers(indices, (entry, blob, outcome) => {
            const parts = safeParts(entry.name);
            if (!parts)
                return problems.push(`${entry.name}: unsafe name, skipped`);
            if (!blob)
                return problems.push(`${entry.name}: ${outcome.reason}`);
            writes.push((async () => {
                let dir = target;
                for (const part of parts.slice(0, -1))
                    dir = await dir.getDirectoryHandle(part, { create: true });
                const leaf = parts[parts.length - 1];
                if (await exists(dir, leaf))
                    return problems.push(`${entry.name}: exists, skipped`);
                const handle = await dir.getFileHandle(leaf, { create: true });
                const stream = await handle.createWritable();
                await stream.write(blob);
                await stream.close();
                written++;
            })());
        });
        await Promise.all(writes);
        setStatus(`${written} files written into the folder "${target.name}".` +
                  (problems.length ? " Not written: " + problems.join("; ") : ""), problems.length > 0);
        return;
    }
    // No folder: one member as itself, several as one .zip.
    const writer = new ZipWriter();
    const names = new Set();
    let single = null;
    await decodeMembers(indices, (entry, blob, outcome) => {
        const parts = safeParts(entry.name);
        if (!parts)
            return problems.push(`${entry.name}: unsafe name, skipped`);
        if (!blob)
            return problems.push(`${entry.name}: ${outcome.reason}`);
        const name = parts.join("/");
        if (names.has(name))
            return problems.push(`${entry.name}: exists, skipped`);
        names.add(name);
        single = { name: parts[parts.length - 1], blob };
        writer.add(name, blob, entry.crc, entry.date, entry.time);
        written++;
    });
    const link = document.createElement("a");
    if (indices.length === 1 && !zip && single) {
        link.href = URL.createObjectURL(single.blob);
        link.download = single.name;
    } else {
        try {
            link.href = URL.createObjectURL(writer.finish());
        } catch (error) {
            setStatus(error.message, true);
            return;
        }
        link.download = base + ".zip";
    }
    document.body.append(link);
    link.click();
    link.remove();
    setStatus(`${written} files downloaded as ${link.download}.` +
              (problems.length ? " Not included: " + problems.join("; ") : ""), problems.length > 0);
}

function setup() {
    $("file").addEventListener("change", (event) => {
        openFile(event.target.files[0]);
        event.target.value = "";   // choosing the same file again opens it again
    });
    const drop = $("drop");
    drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (event) => {
        event.preventDefault();
        drop.classList.remove("over");
        openFile(event.dataTransfer.files[0]);
    });
    $("filter").addEventListener("input", () => state.archive && render());
    $("encoding").addEventListener("change", () => {
        if (state.archive && !state.busy)
            state.worker.postMessage({ op: "names", encoding: $("encoding").value });
    });
    for (const th of document.querySelectorAll("th[data-key]")) {
        th.addEventListener("click", () => {
            const key = th.dataset.key;
            state.sort = { key, descending: state.sort.key === key && !state.sort.descending };
            for (const other of document.querySelectorAll("th[data-key]"))
                other.setAttribute("aria-sort", other === th ? (state.sort.descending ? "descending" : "ascending") : "none");
            render();
        });
    }
    $("members").addEventListener("change", updateButtons);
    $("select-all").addEventListener("change", (event) => {
        for (const box of document.querySelectorAll("#members tbody input.pick:not(:disabled)"))
            box.checked = event.target.checked;
        updateButtons();
    });
    $("test").addEventListener("click", runTest);
    $("download-selected").addEventListener("click", () => download(selected()));
    $("download-all").addEventListener("click", () =>
        download(state.archive.entries.filter((e) => !e.isDir).map((e) => e.index)));
}

setup();
