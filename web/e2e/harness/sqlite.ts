// desk.db through the sqlite3 command-line tool: SQL on standard input, never a shell.

import { spawnSync } from 'node:child_process';

export type SqlValue = string | number | null;

/** A literal for a value the fixture itself made (texts quoted, quotes doubled). */
export function sqlLiteral(value: SqlValue): string {
  if (value === null) return 'NULL';
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error(`not a finite number: ${value}`);
    return String(value);
  }
  return `'${value.replace(/'/g, "''")}'`;
}

export function insertSql(table: string, row: Record<string, SqlValue>): string {
  const columns = Object.keys(row);
  return `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map((c) => sqlLiteral(row[c] ?? null)).join(', ')});`;
}

/** Runs the script in one process; stops at the first error and throws it. */
export function runSql(dbPath: string, script: string): string {
  const result = spawnSync('sqlite3', ['-bail', '-batch', dbPath], { input: script, encoding: 'utf8' });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`sqlite3 failed (${result.status}): ${result.stderr.trim()}`);
  return result.stdout;
}

/** The rows of one query, read-only. */
export function queryJson<T = Record<string, unknown>>(dbPath: string, query: string): T[] {
  const result = spawnSync('sqlite3', ['-readonly', '-json', '-bail', dbPath], { input: query, encoding: 'utf8' });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`sqlite3 failed (${result.status}): ${result.stderr.trim()}`);
  const text = result.stdout.trim();
  return text === '' ? [] : (JSON.parse(text) as T[]);
}
