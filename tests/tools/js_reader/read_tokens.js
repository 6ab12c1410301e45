// Prints what TypeScript's parser reads in each file named on the command line: its tokens
// without comments, doc comments as their kind only, and the directives it takes from
// comments. Each file's output ends with "=== END", or "=== ERROR" when it does not parse.
"use strict";
const fs = require("fs");
const path = require("path");
const ts = require("typescript");

const kinds = {
  ".js": ts.ScriptKind.JS,
  ".jsx": ts.ScriptKind.JSX,
  ".ts": ts.ScriptKind.TS,
  ".tsx": ts.ScriptKind.TSX,
};

function isDoc(node) {
  return node.kind >= ts.SyntaxKind.FirstJSDocNode && node.kind <= ts.SyntaxKind.LastJSDocNode;
}

function read(name) {
  const text = fs.readFileSync(name, "utf8");
  const kind = kinds[path.extname(name)];
  const file = ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, kind);
  if (file.parseDiagnostics.length > 0) return null;
  const out = [];
  const visit = (node) => {
    if (isDoc(node)) {
      out.push("doc " + ts.SyntaxKind[node.kind]);
      return;
    }
    const children = node.getChildren(file);
    if (children.length === 0) {
      out.push(ts.SyntaxKind[node.kind] + " " + JSON.stringify(node.getText(file)));
    }
    children.forEach(visit);
  };
  visit(file);
  for (const ref of file.referencedFiles) out.push("reference path " + ref.fileName);
  for (const ref of file.typeReferenceDirectives) out.push("reference types " + ref.fileName);
  for (const ref of file.libReferenceDirectives) out.push("reference lib " + ref.fileName);
  // A pragma's place in the file moves with the comments before it: only its arguments count.
  const withoutPlaces = (key, value) => (["pos", "end", "range"].includes(key) ? undefined : value);
  for (const [name, value] of file.pragmas) {
    out.push("pragma " + name + " " + JSON.stringify(value, withoutPlaces));
  }
  for (const directive of file.commentDirectives || []) out.push("directive " + directive.type);
  return out.join("\n");
}

for (const name of process.argv.slice(2)) {
  let printed = null;
  try {
    printed = read(name);
  } catch (error) {
    printed = null;
  }
  process.stdout.write(printed === null ? "=== ERROR\n" : printed + "\n=== END\n");
}
