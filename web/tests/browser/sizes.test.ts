import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { limitProblems, measureChunks } from '../../build/chunk-sizes.mjs';
import { TEST_BUILD_DIR } from './static-server.mjs';

describe('release build sizes', () => {
  it('keeps every limited chunk within its gzipped limit', () => {
    expect(limitProblems(measureChunks(join(TEST_BUILD_DIR, 'assets')))).toEqual([]);
  });
});
