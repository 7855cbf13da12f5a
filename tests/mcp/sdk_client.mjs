// quenz-mcp checked by the Model Context Protocol SDK's own client over its stdio transport: it
// connects (the SDK checks the protocol version and the initialize result), lists the tools and
// calls all four, every message checked by the SDK's schemas on the way.
//
//   node sdk_client.mjs <folder of the pinned npm packages> <quenz-mcp>
//
// The transport passes the server only a few variables of its own environment: the QUENZ_ ones are
// handed on by name. Prints one line per check; exits with 0 when every check passed.
import { createRequire } from "node:module";
import path from "node:path";

const [packages, server] = process.argv.slice(2);
if (!packages || !server) {
  console.error("usage: node sdk_client.mjs <tools/mcp-sdk> <quenz-mcp>");
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(packages), "package.json"));
let Client, StdioClientTransport, getDefaultEnvironment, types;
try {
  ({ Client } = require("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport, getDefaultEnvironment } = require("@modelcontextprotocol/sdk/client/stdio.js"));
  types = require("@modelcontextprotocol/sdk/types.js");
} catch (error) {
  console.error(`the pinned npm packages are missing (run tools/setup): ${error.message}`);
  process.exit(1);
}

let failed = 0;
function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (!ok) failed++;
}

const env = getDefaultEnvironment();
for (const [name, value] of Object.entries(process.env)) {
  if (name.startsWith("QUENZ_")) env[name] = value;
}
const transport = new StdioClientTransport({ command: server, args: [], env, stderr: "inherit" });
const client = new Client({ name: "quenz-sdk-check", version: "1.0.0" });

try {
  await client.connect(transport);
  const info = client.getServerVersion();
  check(info?.name === "quenz", `serverInfo names quenz (${JSON.stringify(info)})`);
  check(client.getServerCapabilities()?.tools !== undefined, "the tools capability");

  const { tools } = await client.listTools();
  check(
    JSON.stringify(tools.map((tool) => tool.name)) ===
      JSON.stringify(["quenz_controls", "quenz_presets", "quenz_current_sound", "quenz_set_sound"]),
    "four tools in order",
  );
  for (const tool of tools) {
    check(types.ToolSchema.safeParse(tool).success, `ToolSchema takes ${tool.name}`);
  }

  const calls = [
    ["quenz_controls", {}, (text) => text.length > 1000],
    ["quenz_presets", {}, (text) => text.startsWith("Factory presets: each as it differs from Init.\n")],
    ["quenz_current_sound", {}, (text) => text.startsWith("The window")],
    [
      "quenz_set_sound",
      { name: "From the SDK", settings: { Cutoff: "900 Hz", Vowel: "O", "Cutoff LFO": "30%" } },
      (text) => text.startsWith('Saved as "From the SDK" and loaded into the quenz window.\n'),
    ],
  ];
  for (const [name, args, expected] of calls) {
    const result = await client.callTool({ name, arguments: args });
    check(types.CallToolResultSchema.safeParse(result).success, `CallToolResultSchema takes ${name}'s result`);
    const text = result.content?.[0]?.text ?? "";
    check(result.isError === false && expected(text), `${name} answers: ${text.slice(0, 120)}`);
  }
  try {
    await client.callTool({ name: "quenz_nothing", arguments: {} });
    check(false, "an unknown tool is refused");
  } catch (error) {
    check(error.code === types.ErrorCode.InvalidParams, `an unknown tool is refused: ${error.message}`);
  }
  await client.close();
} catch (error) {
  check(false, `the session: ${error.stack ?? error}`);
}
console.log(`${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
