function write_reflectance(varargin)
%WRITE_REFLECTANCE  Writes reflectance.dat as a run writes it.
%   nlayered.write_reflectance(path, rho, R)
%
%   One 51-byte line per distance, rho and R in 23-character scientific
%   fields (15 significant digits), CR LF. rho and R hold as many values,
%   taken in their order (R(:)). For a run's exact bytes pass them as the
%   structs that 'extended', true gives (see nlayered.read_input): a value
%   rounded to double differs from the run's extended one in the 15th digit
%   of about one line in fifty.
%
%   Errors: nlayered:badInput for values that are not finite or do not pair
%   up, nlayered:fileError with the run's own message and the path for a
%   file that cannot be written.
%
%   See also nlayered.read_input, nlayered.grid.
nlayered_mex('write_reflectance', varargin{:});
end
