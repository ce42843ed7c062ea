/**
 * The check that no export of ui/src is used nowhere. An export is used when
 * another file imports it (by name, through a re-export, or by a name read
 * off a namespace or an on-demand import), a test included, or when its own
 * module uses it (a props type of an exported component). An export that
 * nothing names but its declaration is dead code, and reported.
 */
import { posix } from "node:path";
import ts from "typescript";
import { isTestSupport, type SourceFile } from "./floors";

/** Tests and benches: they use exports, their own are nobody's. */
export const isTestFile = (path: string) => /\.(test|bench)\.tsx?$/.test(path);

interface Module {
  path: string;
  /** Names the module declares and exports, with how often each identifier occurs in it. */
  own: Set<string>;
  occurrences: Map<string, number>;
  /** `export * from`: modules whose names this one passes on. */
  stars: string[];
  /** Names this module takes from others: [module, name]; "*" for every name it mentions. */
  takes: Array<[string, string]>;
  /** Modules it imports on demand. */
  later: string[];
}

const hasModifier = (node: ts.Node, kind: ts.SyntaxKind) =>
  ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((m) => m.kind === kind);

function bindingNames(name: ts.BindingName, out: string[]) {
  if (ts.isIdentifier(name)) out.push(name.text);
  else for (const element of name.elements) if (!ts.isOmittedExpression(element)) bindingNames(element.name, out);
}

function resolve(from: string, spec: string, known: ReadonlySet<string>): string | null {
  if (!spec.startsWith(".")) return null;
  const base = posix.normalize(posix.join(posix.dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

function readModule(file: SourceFile, known: ReadonlySet<string>): Module {
  const kind = file.path.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file.path, file.text, ts.ScriptTarget.Latest, false, kind);
  const mod: Module = { path: file.path, own: new Set(), occurrences: new Map(), stars: [], takes: [], later: [] };
  const target = (spec: ts.Expression | undefined) =>
    spec && ts.isStringLiteralLike(spec) ? resolve(file.path, spec.text, known) : null;

  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement)) {
      const from = target(statement.moduleSpecifier);
      const clause = statement.importClause;
      if (!from || !clause) continue;
      if (clause.name) mod.takes.push([from, "default"]);
      const bindings = clause.namedBindings;
      if (bindings && ts.isNamespaceImport(bindings)) mod.takes.push([from, "*"]);
      else if (bindings) for (const e of bindings.elements) mod.takes.push([from, (e.propertyName ?? e.name).text]);
    } else if (ts.isExportDeclaration(statement)) {
      const from = target(statement.moduleSpecifier);
      const clause = statement.exportClause;
      if (statement.moduleSpecifier) {
        if (!from) continue;
        if (!clause) mod.stars.push(from);
        else if (ts.isNamespaceExport(clause)) {
          mod.own.add(clause.name.text);
          mod.takes.push([from, "*"]);
        } else {
          for (const e of clause.elements) {
            mod.own.add(e.name.text);
            mod.takes.push([from, (e.propertyName ?? e.name).text]);
          }
        }
      } else if (clause && ts.isNamedExports(clause)) {
        for (const e of clause.elements) mod.own.add(e.name.text);
      }
    } else if (ts.isExportAssignment(statement)) {
      mod.own.add("default");
    } else if (hasModifier(statement, ts.SyntaxKind.ExportKeyword)) {
      if (hasModifier(statement, ts.SyntaxKind.DefaultKeyword)) mod.own.add("default");
      else if (ts.isVariableStatement(statement)) {
        const names: string[] = [];
        for (const d of statement.declarationList.declarations) bindingNames(d.name, names);
        for (const n of names) mod.own.add(n);
      } else {
        const name = (statement as ts.DeclarationStatement).name;
        if (name && ts.isIdentifier(name)) mod.own.add(name.text);
      }
    }
  }

  const visit = (node: ts.Node): void => {
    // `export { a }` names `a` without using it.
    if (ts.isExportSpecifier(node)) return;
    if (ts.isIdentifier(node)) mod.occurrences.set(node.text, (mod.occurrences.get(node.text) ?? 0) + 1);
    if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const from = target(node.arguments[0]);
      if (from) mod.later.push(from);
    }
    if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      const from = target(node.argument.literal as ts.Expression);
      if (from) {
        let q = node.qualifier;
        while (q && ts.isQualifiedName(q)) q = q.left;
        mod.takes.push([from, q ? q.text : "*"]);
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return mod;
}

/**
 * Every export of a non-test module that is used nowhere, one line each
 * naming the file and the name; empty when every export is used. `outside`
 * holds the texts of tests elsewhere that load test support of ui/src.
 */
export function findUnusedExports(files: readonly SourceFile[], outside: readonly string[] = []): string[] {
  const known = new Set(files.map((f) => f.path));
  const modules = new Map(files.map((f) => [f.path, readModule(f, known)]));
  const used = new Set<string>();

  // A name taken from a module that only passes it on is the name of the module it comes from.
  const mark = (path: string, name: string, seen = new Set<string>()) => {
    if (seen.has(path)) return;
    seen.add(path);
    const mod = modules.get(path)!;
    if (mod.own.has(name)) used.add(`${path}\0${name}`);
    else for (const star of mod.stars) mark(star, name, seen);
  };
  const exportsOf = (path: string, seen = new Set<string>()): Set<string> => {
    if (seen.has(path)) return new Set();
    seen.add(path);
    const mod = modules.get(path)!;
    const all = new Set(mod.own);
    for (const star of mod.stars) for (const n of exportsOf(star, seen)) if (n !== "default") all.add(n);
    return all;
  };

  // A module loaded on demand travels as an object (a loader handed on to another file):
  // a name of it that other product code mentions counts.
  const mentioned = (name: string, not: string) =>
    [...modules.values()].some((m) => m.path !== not && !isTestFile(m.path) && m.occurrences.has(name));
  for (const user of modules.values()) {
    for (const from of user.later) {
      for (const n of exportsOf(from)) if (n === "default" || user.occurrences.has(n) || mentioned(n, from)) mark(from, n);
    }
    for (const [from, name] of user.takes) {
      if (from === user.path) continue;
      if (name !== "*") mark(from, name);
      else for (const n of exportsOf(from)) if (n === "default" || user.occurrences.has(n)) mark(from, n);
    }
  }

  const unused: string[] = [];
  for (const mod of modules.values()) {
    if (isTestFile(mod.path)) continue;
    for (const name of [...mod.own].sort()) {
      // Declared once and mentioned again: the module itself uses it.
      if (used.has(`${mod.path}\0${name}`) || (mod.occurrences.get(name) ?? 0) > 1) continue;
      if (isTestSupport(mod.path) && outside.some((text) => new RegExp(`\\b${name}\\b`).test(text))) continue;
      unused.push(`ui/src/${mod.path} exports ${name}, which nothing uses`);
    }
  }
  return unused;
}
