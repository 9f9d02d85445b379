// The comparison server: serves the one file named on the command line to every GET on 127.0.0.1, on a port of the
// system's choosing, which it prints as its first line.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';

const path = process.argv[2];
const size = statSync(path).size;
const server = createServer((request, response) => {
  if (request.method !== 'GET') {
    response.writeHead(405).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
  createReadStream(path).pipe(response);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
