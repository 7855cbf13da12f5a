// The tool definitions and results, checked from outside: the Model Context Protocol SDK's own
// schemas for a tool and a tool call's result, and every input schema compiled by a strict JSON
// Schema validator and tried on arguments a model sends.
//
//   node tool_schemas.mjs <folder of the pinned npm packages> <assistant_tools_dump>
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";

const [packages, dump] = process.argv.slice(2);
if (!packages || !dump) {
  console.error("usage: node tool_schemas.mjs <tools/mcp-sdk> <assistant_tools_dump>");
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(packages), "package.json"));
let types, Ajv;
try {
  types = require("@modelcontextprotocol/sdk/types.js");
  Ajv = require("ajv");
} catch (error) {
  console.error(`the pinned npm packages are missing (run tools/setup): ${error.message}`);
  process.exit(1);
}

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.error(`FAILED: ${what}`);
  }
}

const { tools, results } = JSON.parse(execFileSync(dump, { encoding: "utf8" }));
check(Array.isArray(tools) && tools.length === 4, "four tools");

for (const tool of tools) {
  const parsed = types.ToolSchema.safeParse(tool);
  check(parsed.success, `ToolSchema accepts ${tool.name}: ${parsed.error?.message ?? ""}`);
}
const list = types.ListToolsResultSchema.safeParse({ tools });
check(list.success, `ListToolsResultSchema accepts the list: ${list.error?.message ?? ""}`);
for (const [i, result] of results.entries()) {
  const parsed = types.CallToolResultSchema.safeParse(result);
  check(parsed.success, `CallToolResultSchema accepts result ${i}: ${parsed.error?.message ?? ""}`);
}

const ajv = new (Ajv.default ?? Ajv)({ strict: true, allowUnionTypes: true });
const example = {
  name: "Talking wah",
  settings: { Cutoff: "900 Hz", Vowel: "O", "Cutoff LFO": "30%" },
};
for (const tool of tools) {
  let validate;
  try {
    validate = ajv.compile(tool.inputSchema);
  } catch (error) {
    check(false, `${tool.name}'s input schema compiles: ${error.message}`);
    continue;
  }
  check(validate({}) === (tool.name !== "quenz_set_sound"), `${tool.name} and no arguments`);
  if (tool.name !== "quenz_set_sound") continue;
  const cases = [
    [example, true],
    [{ ...example, start_from: "current", replace: true }, true],
    [{ name: "Mixed", settings: { Mix: 50, Repeat: true, "Repeat Rate": "1/8T" } }, true],
    [{ name: "Empty", settings: {} }, true],
    [{ ...example, settings: { Cutoff: ["900 Hz"] } }, false],
    [{ ...example, settings: { Cutoff: { hz: 900 } } }, false],
    [{ ...example, settings: { Cutoff: null } }, false],
    [{ settings: example.settings }, false],
    [{ name: "No settings" }, false],
    [{ ...example, name: 3 }, false],
    [{ ...example, settings: "Cutoff 900 Hz" }, false],
    [{ ...example, replace: "yes" }, false],
    [{ ...example, start_from: 1 }, false],
  ];
  for (const [args, valid] of cases) {
    check(validate(args) === valid, `quenz_set_sound ${valid ? "takes" : "refuses"} ${JSON.stringify(args)}`);
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
