// Starts the headless program, fills a tab through the bridge, starts the MCP
// server and talks to it with the protocol's own client library over both of
// its transports: server-sent events and one request per POST, given only
// the URLs (token included) that get_mcp_server_status reports.
//
//   node run.mjs <path to brindlex>
//
// Exits 0 when every check passed, 1 otherwise (also when the library is
// missing). Every wait is bounded.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const binary = process.argv[2];
if (!binary || !existsSync(binary)) {
  console.error(`usage: node run.mjs <brindlex binary> (got ${binary})`);
  process.exit(1);
}

let sdk;
try {
  sdk = {
    ...(await import("@modelcontextprotocol/sdk/client/index.js")),
    ...(await import("@modelcontextprotocol/sdk/client/sse.js")),
    ...(await import("@modelcontextprotocol/sdk/client/streamableHttp.js")),
  };
} catch (e) {
  console.error(`the MCP client library is missing (run scripts/setup): ${e.message}`);
  process.exit(1);
}

const expectedTools = [
  "get_tabs", "get_logs", "query_logs", "add_pin", "add_marker", "get_pins", "get_markers",
];
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

const home = mkdtempSync(join(tmpdir(), "brindlex-mcp-sdk-"));
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, "data"),
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_CACHE_HOME: join(home, "cache"),
  XDG_STATE_HOME: join(home, "state"),
  BRINDLEX_HEADLESS: "1",
};
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
delete env.BRINDLEX_BRIDGE_PORT;

const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
let output = "";
child.stdout.on("data", (d) => (output += d));
child.stderr.on("data", (d) => (output += d));

async function readyUrl() {
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    const m = output.match(/Brindlex ready: (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+))/);
    if (m) return { port: Number(m[2]), token: m[3] };
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the program did not get ready:\n${output}`);
}

async function run() {
  const bridge = await readyUrl();
  async function ipc(command, args = {}) {
    const res = await withTimeout(
      fetch(`http://127.0.0.1:${bridge.port}/ipc/${command}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      }),
      30000,
      command,
    );
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${command}: ${res.status} ${text}`);
    return JSON.parse(text);
  }

  await ipc("create_tab", { tabId: "sdk", name: "sdk tab" });
  const file = join(home, "lines.log");
  const lines = [];
  for (let i = 0; i < 20; i++)
    lines.push(JSON.stringify({ level: i % 5 === 0 ? "error" : "info", message: `line ${i}` }));
  writeFileSync(file, lines.join("\n") + "\n");
  await ipc("import_file_content", { tabId: "sdk", path: file });
  const port = await freePort();
  await ipc("start_mcp_server", { port });

  // The URLs the status gives carry the token: an agent uses them unchanged.
  const running = await ipc("get_mcp_server_status");
  check(running.sse_url === `http://127.0.0.1:${port}/sse?token=${running.token}` &&
            running.http_url === `http://127.0.0.1:${port}/?token=${running.token}`,
        `the status gives both URLs with the token (${running.sse_url}, ${running.http_url})`);
  const refused = await fetch(`http://127.0.0.1:${port}/api/tabs`);
  check(refused.status === 401 && (await refused.text()) === '{"error":"missing or wrong token"}',
        `a request without the token is refused (${refused.status})`);

  const transports = {
    sse: () => new sdk.SSEClientTransport(new URL(running.sse_url)),
    "streamable HTTP": () => new sdk.StreamableHTTPClientTransport(new URL(running.http_url)),
  };
  for (const [name, make] of Object.entries(transports)) {
    const errors = [];
    const client = new sdk.Client({ name: "brindlex-sdk-test", version: "1.0.0" });
    client.onerror = (e) => errors.push(String(e?.message ?? e));
    await withTimeout(client.connect(make()), 20000, `${name}: connect`);
    check(client.getServerVersion()?.name === "zed-uzirav-uzu", `${name}: server name`);

    const listed = await withTimeout(client.listTools(), 20000, `${name}: tools/list`);
    const names = listed.tools.map((t) => t.name);
    check(JSON.stringify(names) === JSON.stringify(expectedTools), `${name}: seven tools in order (${names})`);

    const tabs = await withTimeout(client.callTool({ name: "get_tabs", arguments: {} }), 20000,
                                   `${name}: get_tabs`);
    const tabsValue = JSON.parse(tabs.content[0].text);
    check(tabs.isError === undefined, `${name}: get_tabs has no isError`);
    check(tabsValue.count === 1 && tabsValue.tabs[0].tabId === "sdk" &&
              tabsValue.tabs[0].name === "sdk tab" && tabsValue.tabs[0].stats.logCount === 20,
          `${name}: get_tabs lists the tab (${tabs.content[0].text.length} chars)`);

    const found = await withTimeout(
        client.callTool({ name: "query_logs", arguments: { tabName: "sdk tab", query: "level:error", limit: 3 } }),
        20000, `${name}: query_logs`);
    const foundValue = JSON.parse(found.content[0].text);
    check(foundValue.matchedCount === 4 && foundValue.returnedCount === 3 &&
              foundValue.totalCount === 20 && foundValue.tabId === "sdk" &&
              foundValue.logs[0].fields.message === "line 0" &&
              foundValue.logs.every((l) => l.fields.level === "error"),
          `${name}: query_logs finds the error lines`);

    check(errors.length === 0, `${name}: nothing on onerror (${errors.join("; ")})`);
    // Closing aborts the transport's own requests still in flight (the SSE
    // transport may not have finished reading the 202 of its last post when
    // the answer arrived on the stream): those aborts are the client's own.
    const before = errors.length;
    await withTimeout(client.close(), 10000, `${name}: close`);
    const late = errors.slice(before).filter((e) => !/aborted/i.test(e));
    check(late.length === 0, `${name}: nothing but its own aborts on close (${late.join("; ")})`);
  }
  await ipc("stop_mcp_server");
  const status = await ipc("get_mcp_server_status");
  check(status.running === false && status.client_count === 0, "stopped, no clients left");
}

let code = 0;
const overall = setTimeout(() => {
  console.error("FAIL the test did not finish within 120 s");
  child.kill("SIGKILL");
  process.exit(1);
}, 120000);
try {
  await run();
} catch (e) {
  failures.push(String(e?.stack ?? e));
  console.error(`FAIL ${e?.stack ?? e}`);
}
clearTimeout(overall);
child.kill("SIGTERM");
await new Promise((resolve) => {
  if (child.exitCode !== null) return resolve();
  const t = setTimeout(() => {
    child.kill("SIGKILL");
    resolve();
  }, 5000);
  child.once("exit", () => {
    clearTimeout(t);
    resolve();
  });
});
rmSync(home, { recursive: true, force: true });
if (failures.length) {
  console.error(`${failures.length} check(s) failed`);
  code = 1;
}
process.exit(code);
