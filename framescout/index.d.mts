// Typings of the ES module entry: the same declarations as the CommonJS entry.
import framescout from './index.js';

export * from './index.js';
export default framescout;
