export interface ChunkSize {
  name: string;
  raw: number;
  gzip: number;
}
export declare const GZIP_LIMITS: Array<{ name: string; pattern: RegExp; bytes: number }>;
export declare function measureChunks(dir?: string): ChunkSize[];
export declare function limitProblems(rows: ChunkSize[]): string[];
