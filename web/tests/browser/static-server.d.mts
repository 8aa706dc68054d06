export declare const TEST_BUILD_DIR: string;
export declare function loadBuild(distDir: string): Map<string, Buffer>;
export declare function scriptHashes(files: Map<string, Buffer>): string[];
export declare function releasePolicy(hashes: string[], policy?: string[]): string;
export declare function resolvePath(files: Map<string, Buffer>, path: string): string;
export declare function startStaticServer(distDir: string): Promise<{
  origin: string;
  policy: string;
  served: Array<{ path: string; hit: string }>;
  close(): Promise<void>;
}>;
