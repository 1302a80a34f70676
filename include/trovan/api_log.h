/* Log-control exports. */
#ifndef TROVAN_API_LOG_H
#define TROVAN_API_LOG_H

#endif
