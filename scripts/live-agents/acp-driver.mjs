// Speaks the Agent Client Protocol to one agent CLI on its standard streams, for the live
// checks: opens a session, sends prompts, or reloads a saved session, and prints every frame
// the agent sent as one JSON line.
//
//   node acp-driver.mjs new  FOLDER PROMPT... -- COMMAND ARGS...   prints "session ID" last
//   node acp-driver.mjs load FOLDER SESSION   -- COMMAND ARGS...
//
// Permission requests are answered with the first allowing option, so a tool call runs.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const [mode, folder, ...rest] = process.argv.slice(2);
const split = rest.indexOf("--");
if (!["new", "load"].includes(mode) || split < 0 || split === rest.length - 1) {
    console.error("usage: acp-driver.mjs new|load FOLDER ARGS... -- COMMAND ARGS...");
    process.exit(2);
}
const words = rest.slice(0, split);
const [command, ...commandArgs] = rest.slice(split + 1);

const agent = spawn(command, commandArgs, { cwd: folder, stdio: ["pipe", "pipe", "inherit"] });
const waiting = new Map();
let nextID = 1;

function write(message) {
    agent.stdin.write(JSON.stringify({ jsonrpc: "2.0", ...message }) + "\n");
}

function request(method, params) {
    const id = nextID++;
    write({ id, method, params });
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method }));
}

createInterface({ input: agent.stdout }).on("line", (line) => {
    let frame;
    try {
        frame = JSON.parse(line);
    } catch {
        return;
    }
    console.log(JSON.stringify(frame));
    if (frame.method === "session/request_permission" && frame.id !== undefined) {
        const options = frame.params?.options ?? [];
        const allow = options.find((option) => option.kind === "allow_once") ?? options[0];
        write({ id: frame.id, result: { outcome: { outcome: "selected", optionId: allow?.optionId } } });
        return;
    }
    if (frame.method !== undefined && frame.id !== undefined) {
        write({ id: frame.id, error: { code: -32601, message: "not provided" } });
        return;
    }
    const pending = waiting.get(frame.id);
    if (!pending) return;
    waiting.delete(frame.id);
    if (frame.error) pending.reject(new Error(pending.method + ": " + JSON.stringify(frame.error)));
    else pending.resolve(frame.result);
});

agent.on("exit", (code) => {
    for (const pending of waiting.values()) pending.reject(new Error(pending.method + ": agent exited " + code));
});

async function main() {
    await request("initialize", {
        protocolVersion: 1,
        clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
        clientInfo: { name: "live-check", version: "1" },
    });
    if (mode === "new") {
        const session = await request("session/new", { cwd: folder, mcpServers: [] });
        for (const text of words)
            await request("session/prompt", { sessionId: session.sessionId, prompt: [{ type: "text", text }] });
        console.log("session " + session.sessionId);
    } else {
        await request("session/load", { sessionId: words[0], cwd: folder, mcpServers: [] });
    }
}

const timer = setTimeout(() => {
    console.error("acp-driver: no answer in 120 seconds");
    agent.kill();
    process.exit(1);
}, 120000);

main().then(
    () => {
        clearTimeout(timer);
        agent.stdin.end();
        agent.kill();
        process.exit(0);
    },
    (error) => {
        clearTimeout(timer);
        console.error("acp-driver: " + error.message);
        agent.kill();
        process.exit(1);
    },
);
