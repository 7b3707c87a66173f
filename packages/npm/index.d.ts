// Types of the galvorenthimbrax package.

/** One case of expected.json: what a stream, or both streams together, must hold. */
export interface ExpectedCase {
  description: string;
  /** The fixture's file name, where the case has one. */
  file?: string;
  length: number;
  hex: string;
  sha256: string;
  /** The bytes: a Buffer, typed as the Uint8Array it extends, so that no @types/node is needed. */
  bytes: Uint8Array;
}

/** The path of the program for this platform, or GALVORENTHIMBRAX_BINARY_PATH when it is set. */
export function binaryPath(): string;

/** Every case by name: stdout-lf, stderr-lf, shared-lf, their -crlf forms, terminal-onlcr. */
export const expected: Record<string, ExpectedCase>;
