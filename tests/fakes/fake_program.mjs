// Starts one of the fakes built as a program (fake_dxlink_server, fake_messages_server) for
// the checks by outside clients: writes its script to a temporary file, starts it, and reads
// the one line it prints once it serves. stop() closes its standard input, which ends it.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'

export async function startFakeProgram(variable, script) {
  const program = process.env[variable]
  assert.ok(program, `${variable} must name the built fake program`)
  const dir = mkdtempSync(join(tmpdir(), 'fake-program-'))
  const file = join(dir, 'script.json')
  writeFileSync(file, JSON.stringify(script))
  const child = spawn(program, [file], { stdio: ['pipe', 'pipe', 'inherit'] })
  const ended = new Promise((resolve) => child.once('exit', resolve))
  const lines = createInterface({ input: child.stdout })
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve)
    child.once('exit', (code) => reject(new Error(`${program} ended with ${code}`)))
  })
  const stop = async () => {
    child.stdin.end()
    await ended
    rmSync(dir, { recursive: true, force: true })
  }
  return { words: first.trim().split(' '), stop }
}
